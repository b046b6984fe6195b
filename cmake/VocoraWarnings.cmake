# Warnings for every target of ours; third-party headers come in as system headers.
option(VOCORA_WARNINGS_AS_ERRORS "Fail the build on any warning in our own code" OFF)
function(vocora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                         -Wno-sign-conversion -Wnon-virtual-dtor -Wold-style-cast)
  if(VOCORA_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
