# `cmake --install` puts the plug-in library, the headers a host needs and a package file for
# find_package(pexlin) under the prefix. The host stand-in (parameter set, text type, log) is
# installed as a static library for hosts that run off-device; on a device the host supplies it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PEXLIN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/pexlin)

install(TARGETS mmplugin_pexlin LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES $<TARGET_FILE:pexlin_platform> DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME libpexlin_platform.a)
install(FILES
    ${CMAKE_SOURCE_DIR}/engine/include/pexlin_types.h
    ${CMAKE_SOURCE_DIR}/src/include/px_engine.h
    ${CMAKE_SOURCE_DIR}/src/include/pexlin_plugin.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pexlin)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/platform/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pexlin/platform FILES_MATCHING PATTERN "*.h")

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/pexlinConfig.cmake.in
  ${CMAKE_BINARY_DIR}/pexlinConfig.cmake
  INSTALL_DESTINATION ${PEXLIN_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/pexlinConfigVersion.cmake
  VERSION 1.0.0 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/pexlinConfig.cmake ${CMAKE_BINARY_DIR}/pexlinConfigVersion.cmake
  DESTINATION ${PEXLIN_INSTALL_CMAKEDIR})
