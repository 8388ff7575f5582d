# Testing the Windows build under wine, or a Windows program of a native build (the release build
# tests its Windows package).
#
# The build creates its own prefix (BIRTHYEAR_WINEPREFIX, from the toolchain file or set by the
# native build) before any program runs in it: the test discovery runs the test executables at
# build time, and a prefix that wine creates on first use writes its set-up lines into that run's
# standard error. During CTest, one wine server stays alive for all tests: a run then takes a few
# tens of milliseconds instead of the third of a second a server start costs.
find_program(BIRTHYEAR_WINEBOOT wineboot REQUIRED)
find_program(BIRTHYEAR_WINESERVER wineserver REQUIRED)

set(BIRTHYEAR_WINE_FIXTURE wine)
set(birthyear_wine_script ${CMAKE_CURRENT_LIST_DIR}/WineServer.cmake)

# The target `wineprefix`: creates the prefix once, with no display and no dialog (no Mono or
# Gecko installer).
function(birthyear_add_wine_prefix)
  set(stamp ${BIRTHYEAR_WINEPREFIX}/birthyear-prefix.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${BIRTHYEAR_WINEPREFIX} WINEARCH=win32
            WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=" ${BIRTHYEAR_WINEBOOT} -i
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    COMMENT "Creating the wine prefix ${BIRTHYEAR_WINEPREFIX}"
    VERBATIM)
  add_custom_target(wineprefix ALL DEPENDS ${stamp})
endfunction()

# The CTest fixture BIRTHYEAR_WINE_FIXTURE: `wine.start` starts a persistent server and runs
# `warm_up_program` once; `wine.stop` ends the server after the last test that requires it.
# The warm-up runs through the cross build's emulator, or through the command given after the
# program (a native build that tests a Windows program of its own).
function(birthyear_add_wine_fixture warm_up_program)
  set(emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
  if(ARGN)
    set(emulator ${ARGN})
  endif()
  add_test(NAME wine.start
           COMMAND ${CMAKE_COMMAND} -DACTION=start -DWINESERVER=${BIRTHYEAR_WINESERVER}
                   -DPREFIX=${BIRTHYEAR_WINEPREFIX} "-DEMULATOR=${emulator}"
                   -DPROGRAM=${warm_up_program} -P ${birthyear_wine_script})
  add_test(NAME wine.stop
           COMMAND ${CMAKE_COMMAND} -DACTION=stop -DWINESERVER=${BIRTHYEAR_WINESERVER}
                   -DPREFIX=${BIRTHYEAR_WINEPREFIX} -P ${birthyear_wine_script})
  set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP ${BIRTHYEAR_WINE_FIXTURE})
  set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP ${BIRTHYEAR_WINE_FIXTURE})
endfunction()
