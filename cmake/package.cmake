# The release packages (cmake --workflow --preset release, or
# windows-release), two archives each:
# - the Install program's, kivorn-install-<version>-win64.zip from the
#   Windows build, kivorn-install-<version>-linux-<processor>.tar.gz from
#   the Linux one, holding the stripped program, the initfile command, the
#   licence, the README and the format description;
# - the library's, initfile-<library version>-win64.zip or
#   initfile-<library version>-linux-<processor>.tar.gz, holding what
#   cmake --install puts in a prefix: the headers, the static and the shared
#   library (on Windows the DLL and its import library), the CMake package,
#   initfile.pc, the command, the licence and the format description.
if(WIN32)
  # Beside the distribution's files, where the program is run from.
  set(KIV_PROGRAM_DESTINATION .)
  set(KIV_DOC_DESTINATION .)
  set(KIV_PACKAGE_SYSTEM win64)
  set(CPACK_GENERATOR ZIP)
else()
  set(KIV_PROGRAM_DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(KIV_DOC_DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kivorn-install)
  string(TOLOWER "linux-${CMAKE_SYSTEM_PROCESSOR}" KIV_PACKAGE_SYSTEM)
  set(CPACK_GENERATOR TGZ)
endif()

install(TARGETS Install RUNTIME DESTINATION ${KIV_PROGRAM_DESTINATION} COMPONENT Program)
if(TARGET initfile_command)
  install(TARGETS initfile_command RUNTIME DESTINATION ${KIV_PROGRAM_DESTINATION} COMPONENT Program)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${KIV_DOC_DESTINATION}
        COMPONENT Program)
install(FILES ${PROJECT_SOURCE_DIR}/docs/format.md DESTINATION ${KIV_DOC_DESTINATION}/docs COMPONENT Program)

if(PROJECT_IS_TOP_LEVEL)
  set(CPACK_PACKAGE_NAME kivorn-install)
  set(CPACK_PACKAGE_VENDOR Kivorn)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Finishes the installation of an unpacked Kivorn distribution")
  set(CPACK_PACKAGE_FILE_NAME kivorn-install-${PROJECT_VERSION}-${KIV_PACKAGE_SYSTEM})
  set(CPACK_COMPONENTS_ALL Program)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  # The library's archive is made by a script of its own in the same step,
  # since one CPack run names every archive's top directory alike.
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/library-archive.cmake)
  set(CPACK_KIV_BINARY_DIR ${PROJECT_BINARY_DIR})
  set(CPACK_KIV_LIBRARY_ARCHIVE initfile-${INITFILE_VERSION}-${KIV_PACKAGE_SYSTEM})
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/package)
  include(CPack)
endif()
