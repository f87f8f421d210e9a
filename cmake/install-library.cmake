# Installing the initfile library: the header, the library, a CMake package
# (find_package(initfile 1.0 CONFIG) gives initfile::initfile) and initfile.pc.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KIV_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/initfile)

install(TARGETS initfile EXPORT initfileTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Library
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Library
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Library)
install(FILES ${PROJECT_SOURCE_DIR}/initfile/initfile.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/initfile
        COMPONENT Library)
install(EXPORT initfileTargets NAMESPACE initfile:: DESTINATION ${KIV_PACKAGE_DIR} COMPONENT Library)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/initfileConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/initfileConfig.cmake INSTALL_DESTINATION ${KIV_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/initfileConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
configure_file(${PROJECT_SOURCE_DIR}/cmake/initfile.pc.in ${PROJECT_BINARY_DIR}/initfile.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/initfileConfig.cmake ${PROJECT_BINARY_DIR}/initfileConfigVersion.cmake
        DESTINATION ${KIV_PACKAGE_DIR} COMPONENT Library)
install(FILES ${PROJECT_BINARY_DIR}/initfile.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Library)
