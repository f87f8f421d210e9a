# Installing the initfile library: the header and its C++ layer, the
# library, a CMake package (find_package(initfile 1.0 CONFIG) gives
# initfile::initfile), initfile.pc, and the licence and the format
# description under share/doc/initfile.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KIV_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/initfile)

set(KIV_LIBRARY_TARGETS initfile)
if(TARGET initfile_shared)
  list(APPEND KIV_LIBRARY_TARGETS initfile_shared)
endif()
install(TARGETS ${KIV_LIBRARY_TARGETS} EXPORT initfileTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Library
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Library
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Library)
install(FILES ${PROJECT_SOURCE_DIR}/initfile/initfile.h ${PROJECT_SOURCE_DIR}/initfile/initfile.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/initfile
        COMPONENT Library)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/docs/format.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/initfile COMPONENT Library)
install(EXPORT initfileTargets NAMESPACE initfile:: DESTINATION ${KIV_PACKAGE_DIR} COMPONENT Library)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/initfileConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/initfileConfig.cmake INSTALL_DESTINATION ${KIV_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/initfileConfigVersion.cmake VERSION ${INITFILE_VERSION}
                                 COMPATIBILITY SameMajorVersion)
# initfile.pc finds its prefix from where it lies, so that it stays right
# wherever `cmake --install --prefix` puts the files; directories given as
# absolute paths are kept as they are.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KIV_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH KIV_PC_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" /root)
  string(REGEX REPLACE "/$" "" KIV_PC_PREFIX "\${pcfiledir}/${KIV_PC_PREFIX}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(KIV_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(KIV_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
# A static library on Windows needs ADVAPI32 besides (see KIV_LIBRARY_SYSTEM_LIBRARIES).
set(KIV_PC_LIBS_PRIVATE "")
if(WIN32)
  set(KIV_PC_LIBS_PRIVATE -ladvapi32)
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/initfile.pc.in ${PROJECT_BINARY_DIR}/initfile.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/initfileConfig.cmake ${PROJECT_BINARY_DIR}/initfileConfigVersion.cmake
        DESTINATION ${KIV_PACKAGE_DIR} COMPONENT Library)
install(FILES ${PROJECT_BINARY_DIR}/initfile.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Library)
