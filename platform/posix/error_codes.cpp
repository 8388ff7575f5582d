#include "platform/posix/error_codes.h"

#include <errno.h>

namespace platform {

std::uint32_t WindowsErrorFromErrno(int error_number, Direction direction) {
  switch (error_number) {
    case ENOENT:
      return 2;  // ERROR_FILE_NOT_FOUND
    case EMFILE:
    case ENFILE:
      return 4;  // ERROR_TOO_MANY_OPEN_FILES
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return 5;  // ERROR_ACCESS_DENIED
    case EBADF:
      return 6;  // ERROR_INVALID_HANDLE
    case ENOMEM:
      return 8;  // ERROR_NOT_ENOUGH_MEMORY
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return 112;  // ERROR_DISK_FULL
    case EPIPE:
      // ERROR_BROKEN_PIPE on a read, ERROR_NO_DATA (the pipe is being closed) on a write.
      return direction == Direction::kRead ? 109 : 232;
    default:
      return 31;  // ERROR_GEN_FAILURE, EIO among them
  }
}

}  // namespace platform
