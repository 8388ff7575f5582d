// A routine that does nothing, out of sight of its callers.
#pragma once

// Returns at once. Defined in its own file and never inlined, so that a call to it stays a
// call: the cheapest thing that a call to the I/O check can be compared with.
[[gnu::noinline]] void EmptyCall();
