// Telling a general protection fault of an instruction only the kernel may execute from one of
// an ordinary instruction: Linux reports both as SIGSEGV with no address, and Windows the first
// as a privileged instruction. Only the bytes of the faulting instruction tell them apart.
#pragma once

#include <cstdint>

namespace platform {

// Whether the instruction at `address`, which was fetched for the fault, is one of the x86
// instructions that only the kernel may execute. Legacy and REX prefixes are stepped over.
bool IsPrivilegedInstruction(std::uintptr_t address);

}  // namespace platform
