#include "runtime/fault_filter.h"

// Placeholder until the fault translation lands: every fault is left to the OS.
platform::FaultDecision OsFaultFilter(const platform::FaultRecord&) {
  return {false, nullptr, 0};
}

FaultTranslation TranslateFault(std::uint32_t) { return {217, true}; }
