# Starts or stops the wine server of a prefix, for the CTest fixture of WineTesting.cmake:
#   cmake -DACTION=start -DWINESERVER=... -DPREFIX=... -DEMULATOR=... -DPROGRAM=... -P WineServer.cmake
#   cmake -DACTION=stop -DWINESERVER=... -DPREFIX=... -P WineServer.cmake
#
# `wineserver -p` keeps the server alive when its last client has gone and returns once the
# server runs; the server keeps the standard error it was given, so it gets none of ours (CTest
# would wait for that pipe to close). The warm-up run then loads what every later run shares;
# its output and exit code are of no interest, only that wine could run it. A server that an
# earlier run left behind (the prefix's creation, test discovery) stays for a few seconds after
# its last client, and `-p` fails while it does: `-w` waits for it to end first.
if(ACTION STREQUAL "start")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${PREFIX} ${WINESERVER} -w)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${PREFIX} ${WINESERVER} -p
                  OUTPUT_FILE /dev/null ERROR_FILE /dev/null RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "wineserver -p failed: ${result}")
  endif()
  execute_process(COMMAND ${EMULATOR} ${PROGRAM}
                  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null
                  RESULT_VARIABLE result)
  if(NOT result MATCHES "^[0-9]+$")
    message(FATAL_ERROR "the warm-up run of ${PROGRAM} did not run: ${result}")
  endif()
elseif(ACTION STREQUAL "stop")
  # Fails when no server runs any more, which is the state wanted.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${PREFIX} ${WINESERVER} -k)
else()
  message(FATAL_ERROR "ACTION must be start or stop")
endif()
