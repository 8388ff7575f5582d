// Frames of the call chain: the x86 frame-pointer record that every routine sets up on entry.
#pragma once

#include <cstdint>

#include "platform/platform.h"

using CodeAddress = platform::CodeAddress;

// The saved caller frame, then the return address into the caller.
struct Frame {
  Frame* caller;
  CodeAddress return_address;
};

// The frame of the routine in which this is expanded.
#define CURRENT_FRAME() (static_cast<Frame*>(__builtin_frame_address(0)))

// The return address and caller stored in a frame; both are null for a null frame.
inline CodeAddress ReturnAddressOf(const Frame* frame) {
  return frame == nullptr ? 0 : frame->return_address;
}
inline Frame* CallerOf(const Frame* frame) { return frame == nullptr ? nullptr : frame->caller; }
