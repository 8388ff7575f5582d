// Run-time errors in their exception form: the number table, message formatting and the two
// objects built in advance.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "base/frames.h"
#include "runtime/exceptions/exceptions.h"

// The objects raised for exhausted memory (1 and 203) and for an invalid pointer operation
// (204); built when the exception layer starts, nullptr before and after.
extern EHeapMemoryError* OutOfMemoryObject;
extern EHeapMemoryError* InvalidPointerObject;

// Turns run-time error `number` into an exception object of its class with its message and
// raises it at `address` and `frame`. Installed in RunErrorHook; never returns.
[[noreturn, gnu::noinline]] void MapRunErrorToException(std::int32_t number, CodeAddress address,
                                                        Frame* frame);

// The object for `number`, made as MapRunErrorToException makes it (it sets IoResult to 0 for
// the I/O errors), without raising it. Returns nullptr for 1, 203 and 204 once the prebuilt
// objects are gone.
ExceptionObject* ExceptionForRunError(std::int32_t number);

// One argument of FormatText: an integer or a text.
struct FormatArgument {
  FormatArgument(std::int32_t value) : is_text(false), integer(value) {}  // NOLINT: implicit
  FormatArgument(std::string_view value) : is_text(true), integer(0), text(value) {}  // NOLINT
  bool is_text;
  std::int32_t integer;
  std::string_view text;
};

// Copies `format`, replacing each placeholder by the next argument: "%d" with an optional
// width and precision ("%3.3d": at least three digits, zeros after the sign), "%s" a text, "%%"
// a percent sign. Any other placeholder, and one without an argument, is kept as it stands.
DynamicText FormatText(std::string_view format, std::initializer_list<FormatArgument> arguments);
