// C++ exceptions that are none of the run-time's own: one that nothing catches reaches the end of
// the call chain, where the unwinder stops at the program body's frame and the language calls
// std::terminate. The handler installed here raises it as an object outside the Exception tree,
// so that it ends in the unhandled-exception report and exit code 217 like any raise.
#pragma once

// Installs the handler; from then on a C++ exception that leaves the program body is reported as
// "Exception object <its C++ type> is not of class Exception." at the place it was thrown from.
void CatchForeignExceptions();
