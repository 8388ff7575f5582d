# The release build: the native program, and the Windows program cross-built from the same sources
# as a sub-build of this one, with the same build type and flags. One `cpack` then makes every
# package (packaging/CPackProjectConfig.cmake.in), and the tests unpack them and run what they
# hold.
if(CMAKE_CROSSCOMPILING)
  message(FATAL_ERROR "BIRTHYEAR_RELEASE needs a native build: it cross-builds Windows itself")
endif()

string(TOUPPER "${CMAKE_BUILD_TYPE}" build_config)
set(BIRTHYEAR_WIN32_BUILD_DIR ${CMAKE_BINARY_DIR}/win32)
include(ExternalProject)
ExternalProject_Add(birthyear_win32
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${BIRTHYEAR_WIN32_BUILD_DIR}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-i686.cmake
  CMAKE_CACHE_ARGS
    -DCMAKE_BUILD_TYPE:STRING=${CMAKE_BUILD_TYPE}
    -DCMAKE_C_FLAGS_${build_config}:STRING=${CMAKE_C_FLAGS_${build_config}}
    -DCMAKE_CXX_FLAGS_${build_config}:STRING=${CMAKE_CXX_FLAGS_${build_config}}
    -DBIRTHYEAR_STATIC:BOOL=${BIRTHYEAR_STATIC}
    -DBIRTHYEAR_REPRODUCIBLE:BOOL=${BIRTHYEAR_REPRODUCIBLE}
    -DBIRTHYEAR_MINGW_THREADS:STRING=win32
    -DBIRTHYEAR_TESTS:BOOL=OFF
  # The sub-build's own make decides what is out of date, and reconfigures itself.
  BUILD_ALWAYS ON
  CONFIGURE_HANDLED_BY_BUILD ON
  INSTALL_COMMAND "")

list(APPEND CPACK_GENERATOR ZIP)

# The source release beside the packages, made from the commit when the sources are a git
# checkout of their own (not a folder inside another one's): a build from the source tarball
# has no history to make it from, and leaves it out.
find_program(BIRTHYEAR_GIT git)
if(BIRTHYEAR_GIT)
  execute_process(COMMAND ${BIRTHYEAR_GIT} -C ${PROJECT_SOURCE_DIR} rev-parse --show-toplevel
                  OUTPUT_VARIABLE checkout_top OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE git_result ERROR_QUIET)
endif()
# git names the top folder by its real path; the sources may have been reached by a symbolic link.
file(REAL_PATH ${PROJECT_SOURCE_DIR} source_top)
if(BIRTHYEAR_GIT AND git_result EQUAL 0)
  file(REAL_PATH ${checkout_top} checkout_top)
endif()
if(BIRTHYEAR_GIT AND git_result EQUAL 0 AND checkout_top STREQUAL source_top)
  set(BIRTHYEAR_SOURCE_RELEASE ${PROJECT_NAME}-${PROJECT_VERSION})
  add_custom_target(birthyear_source ALL
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DNAME=${BIRTHYEAR_SOURCE_RELEASE}
            -DOUTPUT=${CPACK_PACKAGE_DIRECTORY}/${BIRTHYEAR_SOURCE_RELEASE}.tar.gz
            -P ${BIRTHYEAR_PACKAGING_DIR}/SourceRelease.cmake
    COMMENT "Exporting the commit's sources into ${BIRTHYEAR_SOURCE_RELEASE}.tar.gz"
    VERBATIM)
  list(APPEND CPACK_BIRTHYEAR_PACKAGES ${BIRTHYEAR_SOURCE_RELEASE}.tar.gz)
endif()

# Python runs the tests, and in a reproducible build makes the packages the same whoever builds
# them: cpack writes the builder's account into the archives.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
if(BIRTHYEAR_REPRODUCIBLE)
  set(CPACK_BIRTHYEAR_PYTHON ${Python3_EXECUTABLE})
  list(PREPEND CPACK_POST_BUILD_SCRIPTS ${BIRTHYEAR_PACKAGING_DIR}/NeutralOwner.cmake)
endif()

# The tests of the packages, run after cpack: the Windows program runs under wine, in a prefix of
# this build, with one wine server kept alive while they run.
enable_testing()
find_program(BIRTHYEAR_MINGW_ADDR2LINE i686-w64-mingw32-addr2line REQUIRED)
find_program(BIRTHYEAR_MINGW_OBJDUMP i686-w64-mingw32-objdump REQUIRED)
set(BIRTHYEAR_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
include(${CMAKE_CURRENT_LIST_DIR}/WineTesting.cmake)
birthyear_add_wine_prefix()
set(wine_run ${CMAKE_CURRENT_LIST_DIR}/wine-run ${BIRTHYEAR_WINEPREFIX})
birthyear_add_wine_fixture(${BIRTHYEAR_WIN32_BUILD_DIR}/birthyear.exe ${wine_run})

string(JOIN " " wine_run_command ${wine_run})
set(release_test_environment
    BIRTHYEAR_VERSION=${PROJECT_VERSION}
    BIRTHYEAR_PACKAGE_DIR=${CPACK_PACKAGE_DIRECTORY}
    BIRTHYEAR_BUILD_DIR=${CMAKE_BINARY_DIR}
    BIRTHYEAR_WIN32_BUILD_DIR=${BIRTHYEAR_WIN32_BUILD_DIR}
    BIRTHYEAR_SOURCE_DIR=${PROJECT_SOURCE_DIR}
    "BIRTHYEAR_WINE_RUN=${wine_run_command}"
    BIRTHYEAR_MINGW_ADDR2LINE=${BIRTHYEAR_MINGW_ADDR2LINE}
    BIRTHYEAR_MINGW_OBJDUMP=${BIRTHYEAR_MINGW_OBJDUMP})
file(GLOB release_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/release/test_*.py)
foreach(module ${release_tests})
  get_filename_component(name ${module} NAME_WE)
  add_test(NAME release.${name}
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/e2e/run_module.py ${name}
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/release)
  set_tests_properties(release.${name} PROPERTIES SKIP_RETURN_CODE 77
    ENVIRONMENT "${release_test_environment}"
    FIXTURES_REQUIRED ${BIRTHYEAR_WINE_FIXTURE}
    TIMEOUT 300)
endforeach()
# The source release's test runs the whole release workflow again, from the unpacked tarball.
if(TEST release.test_source_release)
  set_tests_properties(release.test_source_release PROPERTIES TIMEOUT 900)
endif()
