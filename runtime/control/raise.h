// Raising exceptions, the per-thread stack of active exceptions and the chain of protected
// regions.
//
// A raise never unwinds the C++ stack. A fault can arrive at any instruction, and the language
// ends the program when an exception leaves a frame it may not unwind (a noexcept routine, a
// destructor, code the compiler proved free of throws), so a region cannot rely on a catch. Each
// region instead records the clean-up of what it owns; a raise runs those clean-ups along the
// chain, innermost first, while every frame between the raise and the regions stays where it is,
// and then reports the exception and ends the program. The one region that ends a raise
// (CallEndingRaises) resumes in its own frame.
#pragma once

#include <cstdint>

#include "base/frames.h"
#include "platform/per_thread.h"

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
  // For a raise that came from a processor fault: gives the fault's waiting place back when the
  // exception ends; nullptr otherwise.
  void (*give_back_fault_place)();
};

// A protected region: open while the object lives, linked into the calling thread's chain. When
// a raise passes through it, the region is closed and `clean_up(owned)` runs; the raise then goes
// on to the next region out. The clean-up runs on the raising thread's stack, deeper than the
// region's own frame, which is still there:
//
//   DynamicText temporary;
//   ProtectedRegion region(ReleaseTemporary, &temporary);
//   ...
//   region.Close();
//   ReleaseText(temporary);
//
class ProtectedRegion {
 public:
  using CleanUp = void (*)(void* owned);

  ProtectedRegion(CleanUp clean_up, void* owned);
  ~ProtectedRegion() { Close(); }
  ProtectedRegion(const ProtectedRegion&) = delete;
  ProtectedRegion& operator=(const ProtectedRegion&) = delete;

  // Unlinks the region; later raises go past it. Closing twice does nothing.
  void Close();

 private:
  friend class RegionChain;
  friend bool CallEndingRaises(void (*body)(void*), void* argument);
  // The region of CallEndingRaises: a raise that reaches it resumes at `resume_point`.
  explicit ProtectedRegion(void** resume_point);

  ProtectedRegion* outer_;
  CleanUp clean_up_;
  void* owned_;
  void** resume_point_;  // set for the region of CallEndingRaises
  bool open_;
};

// Runs `body(argument)` inside a region that ends every raise reaching it: the clean-ups of the
// regions opened inside run, and the call returns false with the exception still the newest
// active one, for the caller to look at and to end with DiscardActiveException. True when the
// body returned by itself.
[[gnu::noinline]] bool CallEndingRaises(void (*body)(void*), void* argument);

// The same for any callable.
template <class Body>
bool CallEndingRaises(Body&& body) {
  return CallEndingRaises([](void* callable) { (*static_cast<Body*>(callable))(); },
                          static_cast<void*>(&body));
}

// Ends the newest active exception where a region handles it for good: releases its object and
// pops its record.
void DiscardActiveException();

// Empties the calling thread's stack of active exceptions and its chain of protected regions.
void ResetExceptionState();

// Closes every open region of the calling thread without running its clean-up: for a raise that
// has no stack left to run them on.
void AbandonProtectedRegions();

// True when a protected region is open on the calling thread.
bool ProtectedRegionOpen();

// The calling thread's newest active exception, or nullptr.
namespace raise_state {
extern constinit PER_THREAD PerThread<ActiveException*> newest_exception;
}  // namespace raise_state
inline ActiveException* NewestActiveException() { return raise_state::newest_exception; }

// Raises `object` (which may be absent) at `address`, recording the backtrace from `frame`
// outward. Runs the clean-ups of the open protected regions, then the unhandled path, unless a
// region ends the raise.
[[noreturn, gnu::noinline]] void RaiseAt(ExceptionObject* object, CodeAddress address,
                                         Frame* frame);

// Passes the newest active exception on, with the record of the first raise: the clean-up of the
// innermost open region runs, and so on outward; with no region left, the unhandled path runs.
[[noreturn, gnu::noinline]] void ReRaise();

// The routine the unhandled path calls with the newest active exception; returns when the
// report is written. Empty until the exception layer starts.
using UnhandledExceptionHandler = void (*)(ExceptionObject* object, CodeAddress address,
                                           std::int32_t count, const CodeAddress* backtrace);
extern UnhandledExceptionHandler UnhandledExceptionHook;

// The unhandled path: reports the newest active exception and ends the program with 217.
[[noreturn]] void RunUnhandledPath();

// The next raise on this thread comes from a processor fault: its record holds the fault's
// waiting place, and gives it back through `release` when the exception ends.
void MarkNextRaiseFromFault(void (*release)());
