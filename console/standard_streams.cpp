#include "console/standard_streams.h"

#include <cstring>

#include "base/run_error_numbers.h"
#include "base/run_error_signal.h"
#include "console/transfers.h"

constinit PER_THREAD PerThread<std::uint16_t> IoResult = 0;
constinit PER_THREAD PerThread<std::int32_t> LastOsError = 0;
constinit PER_THREAD PerThread<TextStream[standard_stream::kCount]> StandardStreamRecords = {};

namespace {

// The process's standard handles, as the last OpenStandardStreams found them.
struct StandardHandles {
  platform::Handle input = InvalidHandle;
  platform::Handle output = InvalidHandle;
  platform::Handle error = InvalidHandle;
};
StandardHandles standard_handles;

// The routine of every record's OpenSlot. No stream of the program is opened by name, so nothing
// calls it; a record still carries a routine in the slot, and this one refuses: it leaves the
// record closed and sets IoResult to 102 (file not assigned).
void OpenByName(TextStream& stream) {
  stream.Mode = ModeClosed;
  IoResult = kIoFileNotAssigned;
}

}  // namespace

void InitTextStream(TextStream& stream, const ShortText& name) {
  std::memset(&stream, 0, sizeof stream);
  stream.Handle = InvalidHandle;
  stream.Mode = ModeClosed;
  stream.BufferSize = kStreamBufferSize;
  stream.Buffer = stream.InlineBuffer;
  stream.OpenSlot = OpenByName;
  stream.LineEnd = {2, {kCarriageReturn, kLineFeed, 0}};
  // The name fits with its terminator: Name has room for 255 characters and the zero.
  std::memcpy(stream.Name, name.chars, name.length);
}

void OpenStandardStream(TextStream& stream, std::int32_t mode, platform::Handle handle) {
  InitTextStream(stream, ShortText());
  stream.Handle = handle;
  stream.Mode = mode;
  stream.CloseSlot = HandleClose;
  if (mode == ModeInput) {
    stream.TransferSlot = ReadTransfer;
  } else if (mode == ModeOutput) {
    stream.TransferSlot = WriteTransfer;
    if (IsStandardHandle(handle)) stream.FlushSlot = WriteTransfer;
  } else {
    SignalRunError(kIoFileNotAssigned);
  }
}

void OpenStandardStreams() {
  standard_handles.input = platform::GetStdHandle(platform::StdHandleKind::kInput);
  standard_handles.output = platform::GetStdHandle(platform::StdHandleKind::kOutput);
  standard_handles.error = platform::GetStdHandle(platform::StdHandleKind::kError);
  OpenStandardStream(StandardInput(), ModeInput, standard_handles.input);
  OpenStandardStream(StandardOutput(), ModeOutput, standard_handles.output);
  OpenStandardStream(StandardError(), ModeOutput, standard_handles.error);
  OpenStandardStream(ReportOutput(), ModeOutput, standard_handles.output);
  OpenStandardStream(ReportErrorOutput(), ModeOutput, standard_handles.error);
}

bool IsStandardHandle(platform::Handle handle) {
  return handle == standard_handles.input || handle == standard_handles.output ||
         handle == standard_handles.error;
}
