# Run by CPack before it packs the program: installs the Library component
# (stripped) into a directory named CPACK_KIV_LIBRARY_ARCHIVE and packs it
# beside the program's archive, as a zip on Windows and a tar.gz elsewhere.
set(staging ${CPACK_TOPLEVEL_DIRECTORY}/library)
set(top ${staging}/${CPACK_KIV_LIBRARY_ARCHIVE})
if(CPACK_GENERATOR STREQUAL "ZIP")
  set(archive ${CPACK_OUTPUT_FILE_PREFIX}/${CPACK_KIV_LIBRARY_ARCHIVE}.zip)
  set(pack cf ${archive} --format=zip)
else()
  set(archive ${CPACK_OUTPUT_FILE_PREFIX}/${CPACK_KIV_LIBRARY_ARCHIVE}.tar.gz)
  set(pack cfz ${archive} --format=gnutar)
endif()

file(REMOVE_RECURSE ${staging})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${CPACK_KIV_BINARY_DIR} --component Library --strip --prefix ${top}
                OUTPUT_QUIET RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "Installing the library for ${archive} failed")
endif()
file(MAKE_DIRECTORY ${CPACK_OUTPUT_FILE_PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar ${pack} ${CPACK_KIV_LIBRARY_ARCHIVE}
                WORKING_DIRECTORY ${staging} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "Packing ${archive} failed")
endif()
message(STATUS "- package: ${archive} generated.")
