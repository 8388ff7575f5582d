// Values of which every thread has its own copy, reached with no call on either platform.
//
// A per-thread value is declared in one form everywhere:
//     extern constinit PER_THREAD PerThread<std::uint16_t> IoResult;
// and used as the value itself (IoResult = 0, IoResult != 0, records[i]).
//
// On Linux PER_THREAD is thread_local and PerThread<T> is T itself: the compiler reaches the value
// through the thread pointer. On Windows the mingw-w64 compilers emulate thread_local with a call
// that makes three kernel32 calls per access, so there the declared object is instead this
// module's template in the PE TLS section, of a class that stands for the value: the loader
// gives every thread a copy of that section, lists the copies in the thread's TLS array
// (fs:[0x2C]) at the module's TLS index, and the value is its template's offset into the
// section, in this thread's copy. The Windows build is thus the one that sees a use the class
// does not allow.
#pragma once

#include <cstddef>
#include <type_traits>

#if defined(_WIN32)

// The start of the TLS section, as the linker marks it: the TLS directory's raw data starts
// there, so an object's offset from it is its offset in every thread's copy.
extern "C" char tls_section_start[] asm("___tls_start__");
// The index the loader writes through the TLS directory's AddressOfIndex, under the name that
// the thread-local code of Windows compilers reads.
extern "C" const unsigned long module_tls_index asm("__tls_index");

#define PER_THREAD __attribute__((section(".tls$")))

namespace per_thread {

// This thread's copy of the module's TLS section. Both loads are one statement that reads no
// memory the compiler knows of: the thread's TLS array and its slot for this module stay the
// same for the thread's life, so the compiler may reuse the block across stores.
[[gnu::always_inline]] inline char* ThisThreadsBlock() {
  char* block;
  asm("movl %%fs:0x2C, %0\n\tmovl (%0,%1,4), %0" : "=&r"(block) : "r"(module_tls_index));
  return block;
}

}  // namespace per_thread

// A value of which every thread has its own copy; see above. Declared PER_THREAD and constinit;
// the initial value is every new thread's.
template <class T>
class PerThread {
 public:
  constexpr PerThread() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): it stands for the value itself
  constexpr PerThread(const T& initial) : value_(initial) {}
  PerThread(const PerThread&) = delete;
  PerThread& operator=(const PerThread&) = delete;

  // The calling thread's value.
  [[gnu::always_inline]] T& Get() {
    static_assert(alignof(T) <= 8, "a thread's copy of the TLS section is 8-byte aligned");
    const std::ptrdiff_t offset = reinterpret_cast<char*>(&value_) - tls_section_start;
    return *static_cast<T*>(
        __builtin_assume_aligned(per_thread::ThisThreadsBlock() + offset, kAlignment));
  }
  [[gnu::always_inline]] const T& Get() const { return const_cast<PerThread*>(this)->Get(); }

  // NOLINTNEXTLINE(google-explicit-constructor): it stands for the value itself
  [[gnu::always_inline]] operator T&() requires(!std::is_array_v<T>) { return Get(); }
  // NOLINTNEXTLINE(google-explicit-constructor): it stands for the value itself
  [[gnu::always_inline]] operator const T&() const requires(!std::is_array_v<T>) { return Get(); }
  [[gnu::always_inline]] PerThread& operator=(const T& value) {
    Get() = value;
    return *this;
  }
  [[gnu::always_inline]] auto& operator[](std::size_t index) requires std::is_array_v<T> {
    return Get()[index];
  }
  // The names a range-for looks for.
  // NOLINTNEXTLINE(readability-identifier-naming)
  [[gnu::always_inline]] auto* begin() requires std::is_array_v<T> { return Get() + 0; }
  // NOLINTNEXTLINE(readability-identifier-naming)
  [[gnu::always_inline]] auto* end() requires std::is_array_v<T> {
    return begin() + std::extent_v<T>;
  }

 private:
  // At least a word: the compiler may then move a small value, or clear a small array, in whole
  // words; the loader's copy of the section is aligned to more than that.
  static constexpr std::size_t kAlignment = alignof(T) < 4 ? 4 : alignof(T);
  alignas(kAlignment) T value_{};
};

#else

#define PER_THREAD thread_local

template <class T>
using PerThread = T;

#endif
