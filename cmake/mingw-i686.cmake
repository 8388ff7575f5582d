# Cross build for 32-bit Windows on x86 with the mingw-w64 compilers, run under wine.
#
# The compilers of a thread model: posix by default, since the win32 ones have no std::mutex,
# which GoogleTest needs; win32 for the shipped program, which starts no thread: the posix ones
# link winpthreads, which imports the thread-suspending and process calls it is written with.
# Programs and tests run through wine-run with the build tree's own prefix
# (BIRTHYEAR_WINEPREFIX), which the build creates before the first run.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(BIRTHYEAR_MINGW_THREADS posix CACHE STRING "The thread model of the mingw-w64 compilers")
set_property(CACHE BIRTHYEAR_MINGW_THREADS PROPERTY STRINGS posix win32)
# The checks' test projects read this file again: they must pick the same compilers.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BIRTHYEAR_MINGW_THREADS)
set(BIRTHYEAR_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${BIRTHYEAR_MINGW_TRIPLE}-gcc-${BIRTHYEAR_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${BIRTHYEAR_MINGW_TRIPLE}-g++-${BIRTHYEAR_MINGW_THREADS})
set(CMAKE_RC_COMPILER ${BIRTHYEAR_MINGW_TRIPLE}-windres)

# Libraries and headers come from the target's tree only (Debian's mingw-w64 layout); programs,
# such as the Python of the end-to-end tests, from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${BIRTHYEAR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(BIRTHYEAR_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix"
    CACHE PATH "The wine prefix the build's programs and tests run in")
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run;${BIRTHYEAR_WINEPREFIX}")
