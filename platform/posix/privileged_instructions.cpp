#include "platform/posix/privileged_instructions.h"

#include <cstddef>

namespace platform {
namespace {

// The x86 opcodes that only the kernel may execute, which Linux reports as a general protection
// fault (SIGSEGV with no address) and Windows as a privileged instruction. Legacy and REX
// prefixes are stepped over.
constexpr int kMaxInstructionLength = 15;
constexpr std::uint8_t kTwoByteEscape = 0x0F;
constexpr int kModRmRegShift = 3;
constexpr std::uint8_t kModRmRegMask = 0x7;

constexpr std::uint8_t kPrefixes[] = {
    0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65,  // segment overrides
    0x66, 0x67,                          // operand and address size
    0xF0, 0xF2, 0xF3,                    // lock, repeat
};
constexpr std::uint8_t kFirstRexPrefix = 0x40;
constexpr std::uint8_t kLastRexPrefix = 0x4F;

constexpr std::uint8_t kPrivilegedOneByteOpcodes[] = {
    0xF4,                    // hlt
    0xFA, 0xFB,              // cli, sti
    0x6C, 0x6D, 0x6E, 0x6F,  // ins, outs
    0xE4, 0xE5, 0xE6, 0xE7,  // in, out with an immediate port
    0xEC, 0xED, 0xEE, 0xEF,  // in, out through dx
};

constexpr std::uint8_t kPrivilegedTwoByteOpcodes[] = {
    0x06,                    // clts
    0x07,                    // sysret
    0x08, 0x09,              // invd, wbinvd
    0x20, 0x21, 0x22, 0x23,  // mov to and from control and debug registers
    0x30, 0x32,              // wrmsr, rdmsr
    0x35,                    // sysexit
};

// 0F 00 and 0F 01 are groups: the ModRM byte picks the instruction, by its reg field and, in
// 0F 01, by whether it names memory (mod below 3) or is a register form of its own.
constexpr std::uint8_t kGroup6Opcode = 0x00;
constexpr std::uint8_t kGroup7Opcode = 0x01;
constexpr int kLldt = 2, kLtr = 3;
constexpr int kLgdt = 2, kLidt = 3, kLmsw = 6, kInvlpg = 7;
constexpr int kModRmModShift = 6;
constexpr int kModRegisterForm = 3;
constexpr std::uint8_t kXsetbv = 0xD1;
constexpr std::uint8_t kSwapgs = 0xF8;

template <std::size_t N>
bool Contains(const std::uint8_t (&bytes)[N], std::uint8_t byte) {
  for (const std::uint8_t b : bytes) {
    if (b == byte) return true;
  }
  return false;
}

bool IsPrefix(std::uint8_t byte) {
  return Contains(kPrefixes, byte) || (byte >= kFirstRexPrefix && byte <= kLastRexPrefix);
}

bool IsPrivilegedTwoByteOpcode(std::uint8_t opcode, std::uint8_t modrm) {
  const int reg = (modrm >> kModRmRegShift) & kModRmRegMask;
  if (opcode == kGroup6Opcode) return reg == kLldt || reg == kLtr;
  if (opcode == kGroup7Opcode) {
    if (reg == kLmsw) return true;
    if ((modrm >> kModRmModShift) == kModRegisterForm) return modrm == kXsetbv || modrm == kSwapgs;
    return reg == kLgdt || reg == kLidt || reg == kInvlpg;
  }
  return Contains(kPrivilegedTwoByteOpcodes, opcode);
}

}  // namespace

// The instruction was fetched for the fault, so its bytes can be read.
__attribute__((no_sanitize("address"))) bool IsPrivilegedInstruction(std::uintptr_t address) {
  const auto* code = reinterpret_cast<const std::uint8_t*>(address);
  int at = 0;
  while (at < kMaxInstructionLength && IsPrefix(code[at])) ++at;
  if (code[at] != kTwoByteEscape) return Contains(kPrivilegedOneByteOpcodes, code[at]);
  return IsPrivilegedTwoByteOpcode(code[at + 1], code[at + 2]);
}

}  // namespace platform
