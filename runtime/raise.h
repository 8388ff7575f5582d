// Raising exceptions, the per-thread stack of active exceptions and the chain of protected
// regions.
#pragma once

#include <cstdint>

#include "runtime/frames.h"

class ExceptionObject;

inline constexpr std::int32_t MaxBacktraceFrames = 16;

// The record of one raised exception: the object, the address it was raised at, and up to 16
// return addresses of the chain of callers, innermost first.
struct ActiveException {
  ExceptionObject* object;
  CodeAddress address;
  std::int32_t backtrace_count;
  CodeAddress backtrace[MaxBacktraceFrames];
  ActiveException* older;
};

// The C++ exception that carries a raise from RaiseAt into the clean-up of the innermost open
// protected region. It carries nothing: the raise is the newest active exception.
struct RaisedException {};

// A protected region: open while the object lives, linked into the calling thread's chain.
// A raise inside it arrives as a RaisedException in the catch that goes with it:
//
//   ProtectedRegion region;
//   try { ... } catch (const RaisedException&) { region.Close(); release...; ReRaise(); }
//
class ProtectedRegion {
 public:
  ProtectedRegion();
  ~ProtectedRegion() { Close(); }
  ProtectedRegion(const ProtectedRegion&) = delete;
  ProtectedRegion& operator=(const ProtectedRegion&) = delete;

  // Unlinks the region; later raises go past it. Closing twice does nothing.
  void Close();

 private:
  ProtectedRegion* outer_;
  bool open_;
};

// Ends the newest active exception where a region handles it for good: releases its object and
// pops its record.
void DiscardActiveException();

// Empties the calling thread's stack of active exceptions and its chain of protected regions.
void ResetExceptionState();

// True when a protected region is open on the calling thread.
bool ProtectedRegionOpen();

// The calling thread's newest active exception, or nullptr.
ActiveException* NewestActiveException();

// Raises `object` (which may be absent) at `address`, recording the backtrace from `frame`
// outward. Continues in the clean-up of the innermost open protected region, or runs the
// unhandled path when none is open.
[[noreturn, gnu::noinline]] void RaiseAt(ExceptionObject* object, CodeAddress address,
                                         Frame* frame);

// Passes the exception in flight on from a protected region's clean-up, with the record of the
// first raise.
[[noreturn, gnu::noinline]] void ReRaise();

// The unhandled path: reports the newest active exception and ends the program with 217.
[[noreturn]] void RunUnhandledPath();
