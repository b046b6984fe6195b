# `cmake --install`: the kit as the CMake package VocoraMCPKit (its public headers, the static
# library and a package configuration), and the two programs side by side, so that
# vocora-mcp-access finds the server it configures clients for.
#
# A host application links the kit with
#   find_package(VocoraMCPKit REQUIRED)
#   target_link_libraries(app PRIVATE VocoraMCPKit::VocoraMCPKit)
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
  service/VocoraMCPService.h
  service/VocoraMCPIntegrationConfig.h)
foreach(header IN LISTS vocora_kit_public_headers)
  cmake_path(GET header PARENT_PATH folder)
  install(FILES VocoraMCPKit/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/VocoraMCPKit/${folder})
endforeach()

set(vocora_package_directory ${CMAKE_INSTALL_LIBDIR}/cmake/VocoraMCPKit)
install(TARGETS VocoraMCPKit EXPORT VocoraMCPKitTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT VocoraMCPKitTargets NAMESPACE VocoraMCPKit:: DESTINATION ${vocora_package_directory})
install(TARGETS VocoraMCP vocora-mcp-access RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

configure_package_config_file(cmake/VocoraMCPKitConfig.cmake.in ${PROJECT_BINARY_DIR}/VocoraMCPKitConfig.cmake
                              INSTALL_DESTINATION ${vocora_package_directory})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VocoraMCPKitConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VocoraMCPKitConfig.cmake ${PROJECT_BINARY_DIR}/VocoraMCPKitConfigVersion.cmake
        DESTINATION ${vocora_package_directory})
