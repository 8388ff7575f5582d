// Binding the standard streams to the process's standard handles.
#pragma once

#include "base/texts.h"
#include "console/text_stream.h"

// Queries the three standard handles and opens the calling thread's five standard streams.
void OpenStandardStreams();

// Binds one record to `handle` in ModeInput or ModeOutput; any other mode is run-time error 102.
void OpenStandardStream(TextStream& stream, std::int32_t mode, platform::Handle handle);

// Fills a record with its initial values: closed, no handle, its own buffer, CR LF line end.
void InitTextStream(TextStream& stream, const ShortText& name);

// True exactly when `handle` is one of the three stored standard handles.
bool IsStandardHandle(platform::Handle handle);
