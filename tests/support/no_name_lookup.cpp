// Host name lookup for the GoogleTest executables of a static native build: none. GoogleTest
// looks names up only to stream its results to a socket (--gtest_stream_result_to), which no
// test run asks for; the C library's own lookup, linked statically, draws a linker warning into
// every such executable, since it loads shared libraries at run time.
#include <netdb.h>

extern "C" int getaddrinfo(const char* /*node*/, const char* /*service*/, const addrinfo* /*hints*/,
                           addrinfo** result) {
  *result = nullptr;
  return EAI_FAIL;
}

extern "C" void freeaddrinfo(addrinfo* /*list*/) {}
