// The stacks the program's frames lie on: the main thread's stack, as start-up recorded it, and
// the reserve the platform continues a faulting thread on.
#pragma once

#include <cstdint>

#include "base/frames.h"

// The main thread's stack: its outer end, as RunProgram found it, and its inner end, a stack
// reserve further in (start-up finds the reserve); and the stack segment selector of the thread
// that runs the program, which the fault filter compares. 0 until RunProgram has run.
extern std::uintptr_t MainStackOuterEnd;
extern std::uintptr_t MainStackInnerEnd;
extern std::uint32_t MainStackSelector;

// True when `frame` lies on the main thread's stack or on the platform's fault reserve, so that
// reading it cannot fault. Before start-up has recorded the stack every frame counts as on it.
bool FrameOnThreadStack(const Frame* frame);
