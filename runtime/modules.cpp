// The run-time's module table.
#include "runtime/startup.h"

namespace {

constexpr Module kStandardModules[] = {
    {StartCoreRuntime, nullptr},  // core run-time and console layer
    {nullptr, nullptr},           // resource access: this program has no resources to look up
    {nullptr, nullptr},           // stored message texts
    {nullptr, nullptr},           // optional OS library: none is ever loaded
    {nullptr, nullptr},           // exception layer
};
constexpr ModuleTable kStandardModuleTable = {kStandardModules, 5};

}  // namespace

const ModuleTable& StandardModuleTable() { return kStandardModuleTable; }
