// The executable's own image headers, found with no call: the image starts at the linker's
// __ImageBase, with its DOS header, which gives the place of the NT headers.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstddef>

// The first byte of the executable's image, as the linker marks it: its DOS header.
extern "C" const std::byte executable_image[] asm("___ImageBase");

namespace platform {

inline const IMAGE_NT_HEADERS& ExecutableHeaders() {
  const auto* dos_header = reinterpret_cast<const IMAGE_DOS_HEADER*>(executable_image);
  return *reinterpret_cast<const IMAGE_NT_HEADERS*>(executable_image + dos_header->e_lfanew);
}

}  // namespace platform
