#include "platform/platform.h"

namespace platform {

// Placeholder until the signal handlers land: faults keep the OS's own handling.
void SetFaultFilter(FaultFilter) {}

}  // namespace platform
