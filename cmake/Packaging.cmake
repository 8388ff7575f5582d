# What a user downloads: one archive per platform, named with the project's version, holding the
# program, the tool that names the addresses of its reports, and the notes. `cmake --install` lays
# out the same files; `cpack` (or the `package` target) makes the archive.
#
# The executables keep their symbols: a report is symbolized with the very file that wrote it, so
# there is no separate debug file that could belong to another build.
option(BIRTHYEAR_RELEASE
       "Also cross-build the Windows program, package both platforms and test the packages" OFF)

set(BIRTHYEAR_WIN32_SYSTEM_NAME win32)
set(package_notes ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
if(WIN32)
  # What Windows shows on the Details page of the file's properties.
  enable_language(RC)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/version.rc.in version.rc @ONLY)
  target_sources(birthyear PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/version.rc)

  # Side by side in one folder, as Windows programs come; the script gets the suffix that
  # Windows starts Python for.
  install(TARGETS birthyear RUNTIME DESTINATION .)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/symbolize DESTINATION . RENAME symbolize.py)
  install(FILES ${package_notes} DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME ${BIRTHYEAR_WIN32_SYSTEM_NAME})
else()
  include(GNUInstallDirs)
  install(TARGETS birthyear RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/symbolize DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${package_notes} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_GENERATOR TGZ)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" CPACK_SYSTEM_NAME)
endif()

set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_VERBATIM_VARIABLES ON)

if(BIRTHYEAR_RELEASE)
  include(${CMAKE_CURRENT_LIST_DIR}/Release.cmake)
endif()

include(CPack)
