/*
 * Supplies an empty function body that noinline keeps as a call.
 */
#include "bench/empty_call.h"

[[gnu::noinline]] void EmptyCall() {}
