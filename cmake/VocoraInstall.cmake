# `cmake --install`: the kit as the CMake package VocoraMCPKit (its public headers, the static
# library, the C interface's shared library with its header and module map, and a package
# configuration), and the two programs side by side, so that vocora-mcp-access finds the server it
# configures clients for.
#
# A host application links the kit with
#   find_package(VocoraMCPKit REQUIRED)
#   target_link_libraries(app PRIVATE VocoraMCPKit::VocoraMCPKit)     # C++
#   target_link_libraries(app PRIVATE VocoraMCPKit::VocoraMCPKitC)    # C: libvocora_kit
# or, without CMake, with -I PREFIX/include -L PREFIX/lib -lvocora_kit.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The headers of the kit's public operations and every header they include. The others (file
# formats, scanning, cursors, JSON coding) stay private: some need nlohmann/json, which a host
# application must not be made to have.
set(vocora_kit_public_headers
  common/Errors.h
  common/Uuid.h
  storage/VocoraMCPPaths.h
  history/Timestamp.h
  history/VocoraMCPHistoryStore.h
  authorization/Credentials.h
  authorization/VocoraMCPAuthorizationRecord.h
  authorization/VocoraMCPAuthorizationStore.h
  audit/VocoraMCPAuditEvent.h
  audit/VocoraMCPAuditLog.h
  audit/VocoraMCPAuditSummary.h
  service/VocoraMCPService.h
  service/VocoraMCPIntegrationConfig.h
  capi/vocora_kit.h)
foreach(header IN LISTS vocora_kit_public_headers)
  cmake_path(GET header PARENT_PATH folder)
  install(FILES VocoraMCPKit/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/VocoraMCPKit/${folder})
endforeach()
install(FILES VocoraMCPKit/module.modulemap DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/VocoraMCPKit)

set(vocora_package_directory ${CMAKE_INSTALL_LIBDIR}/cmake/VocoraMCPKit)
# The kit's own dependency targets travel with it: the ICU it was built against, and simdjson when it
# was built here from source.
set(vocora_exported_targets VocoraMCPKit VocoraMCPKitC vocora_icu)
set(VOCORA_SIMDJSON_BUILT_HERE FALSE)
if(TARGET vocora_simdjson)
  list(APPEND vocora_exported_targets vocora_simdjson)
  set(VOCORA_SIMDJSON_BUILT_HERE TRUE)
endif()
install(TARGETS ${vocora_exported_targets} EXPORT VocoraMCPKitTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT VocoraMCPKitTargets NAMESPACE VocoraMCPKit:: DESTINATION ${vocora_package_directory})
install(TARGETS VocoraMCP vocora-mcp-access RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

configure_package_config_file(cmake/VocoraMCPKitConfig.cmake.in ${PROJECT_BINARY_DIR}/VocoraMCPKitConfig.cmake
                              INSTALL_DESTINATION ${vocora_package_directory})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VocoraMCPKitConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VocoraMCPKitConfig.cmake ${PROJECT_BINARY_DIR}/VocoraMCPKitConfigVersion.cmake
        DESTINATION ${vocora_package_directory})
