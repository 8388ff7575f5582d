// The run-time's module table.
#include "runtime/exceptions/exception_layer.h"
#include "runtime/startup/startup.h"

namespace {

// The stored message texts are constants of the executable: there is nothing to give back, but
// the module keeps its place in the finish order, after the exception layer has stopped.
void ReleaseStoredMessages() {}

// Nothing here loads an OS library, so there is never a handle to release.
void ReleaseOsLibrary() {}

constexpr Module kStandardModules[] = {
    {StartCoreRuntime, nullptr},                // core run-time and console layer
    {nullptr, nullptr},                         // resource access: the program has no resources
    {nullptr, ReleaseStoredMessages},           // stored message texts
    {nullptr, ReleaseOsLibrary},                // optional OS library
    {StartExceptionLayer, StopExceptionLayer},  // exception layer
};
constexpr ModuleTable kStandardModuleTable = {kStandardModules, 5};

}  // namespace

const ModuleTable& StandardModuleTable() { return kStandardModuleTable; }
