# What a user downloads: an archive per platform and a Debian package, named with the project's
# version, holding the program, the tool that names the addresses of its reports, the program's
# debug information, the licence and the notes. `cpack` (or the `package` target) makes them;
# `cmake --install` lays out the program, the symbolizer and the manual page alone.
#
# The program ships stripped. Its debug information is a file of its own, which a debug link in
# the program names, with a checksum that rejects a debug file of another build: beside the
# program on Windows, below it on Linux where gdb and addr2line look (bin/.debug/ in the archive,
# /usr/lib/debug/usr/bin/ in the Debian package). The report's addresses are the same.
option(BIRTHYEAR_RELEASE
       "Also cross-build the Windows program, package both platforms and test the packages" OFF)

set(BIRTHYEAR_WIN32_SYSTEM_NAME win32)
set(BIRTHYEAR_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE BIRTHYEAR_COPYRIGHT REGEX "^Copyright ")
string(REGEX REPLACE "^Copyright \\(c\\) [0-9]+ " "" BIRTHYEAR_AUTHORS "${BIRTHYEAR_COPYRIGHT}")
set(legal_notes ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES)

# The program as it ships, and its debug file, in shipped/.
set(shipped ${CMAKE_BINARY_DIR}/shipped)
set(shipped_program ${shipped}/birthyear${CMAKE_EXECUTABLE_SUFFIX})
set(shipped_debug ${shipped}/birthyear.debug)
# GNU objcopy: llvm-objcopy refuses to strip the static C library's IRELATIVE relocations. It
# writes the time into the header of a PE file, unless SOURCE_DATE_EPOCH names one: 0, as the
# linker leaves it.
if(CMAKE_OBJCOPY MATCHES "llvm-objcopy")
  find_program(BIRTHYEAR_OBJCOPY objcopy REQUIRED)
else()
  set(BIRTHYEAR_OBJCOPY ${CMAKE_OBJCOPY})
endif()
set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${BIRTHYEAR_OBJCOPY})
# The debug file also carries the table of the program's routines with their names readable
# (packaging/RoutineTable.cmake), which the symbolizer reads with Python alone. A PE section
# needs an address above the image base: it gets one far above the image, which no loader
# sees, since the debug file is never loaded.
set(routines ${shipped}/routines.txt)
set(routines_section --add-section .routines=${routines}
                     --set-section-flags .routines=readonly,noload)
if(WIN32)
  list(APPEND routines_section --change-section-address .routines=0x7f000000)
endif()
add_custom_command(
  OUTPUT ${shipped_program} ${shipped_debug}
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DPROGRAM=$<TARGET_FILE:birthyear>
          -DOUTPUT=${routines} -P ${BIRTHYEAR_PACKAGING_DIR}/RoutineTable.cmake
  COMMAND ${objcopy} --only-keep-debug $<TARGET_FILE:birthyear> ${shipped_debug}
  COMMAND ${objcopy} ${routines_section} ${shipped_debug}
  COMMAND ${objcopy} --strip-all --add-gnu-debuglink=${shipped_debug}
          $<TARGET_FILE:birthyear> ${shipped_program}
  DEPENDS birthyear ${BIRTHYEAR_PACKAGING_DIR}/RoutineTable.cmake
  COMMENT "Stripping birthyear, its debug information and its routines into birthyear.debug"
  VERBATIM)
set(shipped_files ${shipped_program} ${shipped_debug})

# The user's README of each package, from one template: the blocks between "<!-- TAG -->" and
# "<!-- /TAG -->" of the package's tags kept, the others left out. The tags: windows (the zip),
# linux (both Linux packages), tarball (the tar.gz) and debian (the Debian package).
set(readme_tags windows linux tarball debian)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${BIRTHYEAR_PACKAGING_DIR}/README.md.in ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${BIRTHYEAR_PACKAGING_DIR}/README.md.in readme_template)
string(CONFIGURE "${readme_template}" readme_template @ONLY)
function(birthyear_readme output)
  set(readme "${readme_template}")
  foreach(tag IN LISTS readme_tags)
    if(tag IN_LIST ARGN)
      string(REPLACE "<!-- ${tag} -->\n" "" readme "${readme}")
      string(REPLACE "<!-- /${tag} -->\n" "" readme "${readme}")
      continue()
    endif()
    while(TRUE)
      string(FIND "${readme}" "<!-- ${tag} -->\n" start)
      if(start EQUAL -1)
        break()
      endif()
      string(FIND "${readme}" "<!-- /${tag} -->\n" end)
      string(LENGTH "<!-- /${tag} -->\n" end_length)
      math(EXPR after "${end} + ${end_length}")
      string(SUBSTRING "${readme}" 0 ${start} before)
      string(SUBSTRING "${readme}" ${after} -1 rest)
      set(readme "${before}${rest}")
    endwhile()
  endforeach()
  birthyear_write_text(${output} "${readme}")
endfunction()

# Writes `text` to `output`, with the line ends of the platform's text files: CR LF on
# Windows, where Notepad and every other program a double click opens show them.
function(birthyear_write_text output text)
  if(WIN32)
    string(REPLACE "\n" "\r\n" text "${text}")
  endif()
  file(WRITE ${output}.new "${text}")
  file(COPY_FILE ${output}.new ${output} ONLY_IF_DIFFERENT)
  file(REMOVE ${output}.new)
endfunction()

if(WIN32)
  # What Windows shows on the Details page of the file's properties.
  enable_language(RC)
  configure_file(${BIRTHYEAR_PACKAGING_DIR}/version.rc.in version.rc @ONLY)
  target_sources(birthyear PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/version.rc)

  # Side by side in one folder, as Windows programs come; the script gets the suffix that
  # Windows starts Python for.
  install(PROGRAMS ${shipped_program} DESTINATION . COMPONENT program)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/symbolize DESTINATION . RENAME symbolize.py
          COMPONENT program)
  # The notes as Windows text files, each with the suffix that opens it on a double click.
  birthyear_readme(${shipped}/README.txt windows)
  set(notes ${shipped}/README.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES)
  foreach(note ${legal_notes} ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
    get_filename_component(name ${note} NAME_WE)
    file(READ ${note} text)
    birthyear_write_text(${shipped}/${name}.txt "${text}")
    list(APPEND notes ${shipped}/${name}.txt)
  endforeach()
  install(FILES ${shipped_debug} ${notes} DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME ${BIRTHYEAR_WIN32_SYSTEM_NAME})
else()
  # gzip -n: no name or time in the header, so that the same page gives the same bytes.
  find_program(BIRTHYEAR_GZIP gzip REQUIRED)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BIRTHYEAR_AUTHORS} <maintainers@birthyear.example>")
  configure_file(${BIRTHYEAR_PACKAGING_DIR}/birthyear.1.in ${shipped}/pages/birthyear.1 @ONLY)
  add_custom_command(
    OUTPUT ${shipped}/pages/changelog
    COMMAND ${CMAKE_COMMAND} -DCHANGELOG=${PROJECT_SOURCE_DIR}/CHANGELOG.md
            -DOUTPUT=${shipped}/pages/changelog -DPACKAGE=${PROJECT_NAME}
            "-DMAINTAINER=${CPACK_DEBIAN_PACKAGE_MAINTAINER}"
            -P ${BIRTHYEAR_PACKAGING_DIR}/debian/Changelog.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${BIRTHYEAR_PACKAGING_DIR}/debian/Changelog.cmake
    VERBATIM)
  foreach(page ${shipped}/pages/birthyear.1 ${shipped}/pages/changelog)
    get_filename_component(name ${page} NAME)
    add_custom_command(
      OUTPUT ${shipped}/${name}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${page} ${shipped}/${name}
      COMMAND ${BIRTHYEAR_GZIP} -9 -n -f ${shipped}/${name}
      DEPENDS ${page}
      VERBATIM)
    list(APPEND shipped_files ${shipped}/${name}.gz)
  endforeach()
  # The symbolizer's page is the program's.
  file(CREATE_LINK birthyear.1.gz ${shipped}/birthyear-symbolize.1.gz SYMBOLIC)

  install(PROGRAMS ${shipped_program} DESTINATION bin COMPONENT program)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/symbolize DESTINATION bin
          RENAME birthyear-symbolize COMPONENT program)
  install(FILES ${shipped}/birthyear.1.gz ${shipped}/birthyear-symbolize.1.gz
          DESTINATION share/man/man1 COMPONENT program)

  # The archive: the notes on top, the debug file where the program's folder has it.
  birthyear_readme(${shipped}/README.md linux tarball)
  install(FILES ${shipped}/README.md ${legal_notes} DESTINATION . COMPONENT archive
          EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION share/doc/birthyear
          COMPONENT archive EXCLUDE_FROM_ALL)
  install(FILES ${shipped_debug} DESTINATION bin/.debug COMPONENT archive EXCLUDE_FROM_ALL)

  # The Debian package: the notes where Debian keeps them, its copyright file from the licence,
  # and the overrides, with their reasons, of what lintian reports on purpose.
  string(REGEX REPLACE "^Copyright \\(c\\) " "" BIRTHYEAR_COPYRIGHT_YEARS "${BIRTHYEAR_COPYRIGHT}")
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  string(REGEX REPLACE "^.*\n(Permission is hereby)" "\\1" license "${license}")
  string(REGEX REPLACE "\n+$" "" license "${license}")
  string(REGEX REPLACE "\n\n" "\n.\n" license "${license}")
  string(REGEX REPLACE "\n" "\n " BIRTHYEAR_LICENSE_PARAGRAPH "${license}")
  configure_file(${BIRTHYEAR_PACKAGING_DIR}/debian/copyright.in ${shipped}/copyright @ONLY)
  birthyear_readme(${shipped}/debian/README.md linux debian)
  install(FILES ${shipped}/debian/README.md ${shipped}/copyright
                ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES
          DESTINATION share/doc/birthyear COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES ${shipped}/changelog.gz DESTINATION share/doc/birthyear COMPONENT debian
          EXCLUDE_FROM_ALL)
  install(FILES ${BIRTHYEAR_PACKAGING_DIR}/debian/lintian-overrides DESTINATION
          share/lintian/overrides RENAME birthyear COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES ${shipped_debug} DESTINATION lib/debug/usr/bin COMPONENT debian
          EXCLUDE_FROM_ALL)

  set(CPACK_GENERATOR TGZ DEB)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" CPACK_SYSTEM_NAME)
  set(CPACK_DEBIAN_PACKAGE_NAME ${PROJECT_NAME})
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The program needs nothing; the symbolizer Python and addr2line.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, binutils")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
  set(CPACK_PACKAGE_DESCRIPTION
      "A console dialogue that asks for a name, the age reached this year and the
current year, and greets the person with the year of birth. It runs on a small
run-time of its own: every failure ends in a report whose code addresses
birthyear-symbolize names.")
endif()
add_custom_target(birthyear_shipped ALL DEPENDS ${shipped_files})

set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PRE_BUILD_SCRIPTS ${BIRTHYEAR_PACKAGING_DIR}/DirectoryModes.cmake)

# Each package's folder and components, and the packages SHA256SUMS lists.
set(BIRTHYEAR_PACKAGE_BUILD_DIR ${CMAKE_BINARY_DIR})
set(CPACK_BIRTHYEAR_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_BIRTHYEAR_PACKAGES "")
if(NOT WIN32)
  list(APPEND CPACK_BIRTHYEAR_PACKAGES ${CPACK_PACKAGE_FILE_NAME}.tar.gz
       ${PROJECT_NAME}_${PROJECT_VERSION}_${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}.deb)
endif()
if(WIN32 OR BIRTHYEAR_RELEASE)
  list(APPEND CPACK_BIRTHYEAR_PACKAGES
       ${PROJECT_NAME}-${PROJECT_VERSION}-${BIRTHYEAR_WIN32_SYSTEM_NAME}.zip)
endif()
set(CPACK_POST_BUILD_SCRIPTS ${BIRTHYEAR_PACKAGING_DIR}/Checksums.cmake)

if(BIRTHYEAR_RELEASE)
  include(${CMAKE_CURRENT_LIST_DIR}/Release.cmake)
endif()

configure_file(${BIRTHYEAR_PACKAGING_DIR}/CPackProjectConfig.cmake.in CPackProjectConfig.cmake
               @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/CPackProjectConfig.cmake)
include(CPack)
