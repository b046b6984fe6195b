include(GoogleTest)

# vocora_test(NAME SOURCES... [LIBS libs...]): one test executable, registered with CTest.
function(vocora_test name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  vocora_warnings(${name})
  target_link_libraries(${name} PRIVATE vocora_testing GTest::gtest_main ${ARG_LIBS})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
