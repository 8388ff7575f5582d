#include "console/transfers.h"

#include "base/run_error_numbers.h"
#include "console/standard_streams.h"

namespace {

// Console code pages in which a write may report fewer bytes than it took: the OS counts
// characters where the caller counted bytes.
bool IsUnicodeCodePage(std::uint32_t code_page) {
  switch (code_page) {
    case 1200:   // UTF-16 little-endian
    case 1201:   // UTF-16 big-endian
    case 12000:  // UTF-32 little-endian
    case 12001:  // UTF-32 big-endian
    case 65000:  // UTF-7
    case 65001:  // UTF-8
      return true;
    default:
      return false;
  }
}

// Windows error codes that do not pass through as they are.
constexpr std::int32_t kFirstDeviceError = 19;  // ERROR_WRITE_PROTECT
constexpr std::int32_t kLastDeviceError = 31;   // ERROR_GEN_FAILURE
constexpr std::int32_t kDeviceErrorOffset = 131;
constexpr std::int32_t kErrorSharingViolation = 32;
constexpr std::int32_t kErrorDiskFull = 112;
constexpr std::int32_t kErrorDirNotEmpty = 145;
constexpr std::int32_t kErrorAlreadyExists = 183;

std::uint16_t IoResultForOsError(std::int32_t code) {
  if (code >= kFirstDeviceError && code <= kLastDeviceError) {
    return static_cast<std::uint16_t>(code + kDeviceErrorOffset);
  }
  switch (code) {
    case kErrorSharingViolation:
    case kErrorDirNotEmpty:
    case kErrorAlreadyExists:
      return kIoAccessDenied;
    case kErrorDiskFull:
      return kIoDiskFull;
    default:
      return static_cast<std::uint16_t>(code);  // its low 16 bits
  }
}

}  // namespace

void MapOsError() {
  const std::uint16_t result = IoResultForOsError(LastOsError);
  LastOsError = 0;
  IoResult = result;
}

std::int32_t OsRead(platform::Handle handle, char* bytes, std::int32_t count) {
  const platform::TransferOutcome outcome = platform::ReadFile(handle, bytes, count);
  if (outcome.error != platform::kErrorSuccess) {
    LastOsError = static_cast<std::int32_t>(outcome.error);
    if (outcome.error == platform::kErrorBrokenPipe) {
      LastOsError = 0;  // the writer has gone: the end of input, no failure
    } else {
      MapOsError();
    }
  }
  return outcome.count;
}

std::int32_t WrittenInPart(platform::Handle handle, platform::TransferOutcome outcome,
                           std::int32_t count) {
  if (outcome.error != platform::kErrorSuccess) {
    LastOsError = static_cast<std::int32_t>(outcome.error);
    MapOsError();
  } else if (outcome.count < count && platform::GetConsoleMode(handle) &&
             IsUnicodeCodePage(platform::GetConsoleOutputCP())) {
    return count;  // the console counted characters where we counted bytes
  }
  return outcome.count;
}

void OsClose(platform::Handle handle) {
  if (!IsStandardHandle(handle)) platform::CloseHandle(handle);
}

void ReadTransfer(TextStream& stream) {
  stream.BufferEnd = OsRead(stream.Handle, stream.Buffer, stream.BufferSize);
  stream.BufferPos = 0;
}

void HandleClose(TextStream& stream) {
  OsClose(stream.Handle);
  stream.Handle = InvalidHandle;
}

void FlushStream(TextStream& stream) {
  if (IoResult != 0) return;
  if (stream.Mode == ModeOutput) {
    stream.TransferSlot(stream);
  } else if (stream.Mode == ModeInput) {
    IoResult = kIoNotOpenForOutput;
  } else {
    IoResult = kIoFileNotOpen;
  }
}

void CloseStream(TextStream& stream) {
  if (IoResult != 0) return;
  if (stream.Mode != ModeInput && stream.Mode != ModeOutput && stream.Mode != ModeAppend) {
    IoResult = kIoFileNotOpen;
    return;
  }
  if (stream.Mode == ModeOutput) stream.TransferSlot(stream);
  if (!IsStandardHandle(stream.Handle)) stream.CloseSlot(stream);
  stream.Mode = ModeClosed;
  stream.BufferPos = 0;
  stream.BufferEnd = 0;
}
