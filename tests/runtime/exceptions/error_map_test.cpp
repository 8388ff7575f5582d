/*
 * Turns run-time error numbers into exception objects and checks what arrives: class, message
 * text, I/O state and the record of the raise. One group of tests asks ExceptionForRunError for
 * objects directly; another raises inside CallEndingRaises and then reads the record that
 * NewestActiveException returns. That record stays active after the protected call has ended, so
 * these tests discard it themselves. The fixture must start the exception layer first, because its
 * hook turns RunErrorAt into a raise. The class tree and FormatText are tested without it.
 */
#include "runtime/exceptions/error_map.h"

#include <gtest/gtest.h>

#include <string>

#include "console/text_stream.h"
#include "runtime/control/raise.h"
#include "runtime/control/run_errors.h"
#include "runtime/exceptions/exception_layer.h"
#include "runtime/exceptions/unhandled_report.h"
#include "tests/support/test_heap.h"

namespace {

// Starts the exception layer for each test and takes its hooks down again, so that no other
// test of this executable runs with run-time errors turned into exceptions.
class ExceptionLayerTest : public ::testing::Test {
 protected:
  // Old exception state is cleared before the blocks are counted, and the count is taken before
  // the layer starts. Blocks that the start itself allocates are therefore left out of it, which
  // lets a test see whether stopping gives them back.
  void SetUp() override {
    ResetExceptionState();
    blocks_before_start_ = LiveBlockCount();
    StartExceptionLayer();
  }
  // Also runs after a test that has already stopped the layer, so StopExceptionLayer has to bear a
  // second call.
  void TearDown() override {
    StopExceptionLayer();
    RunErrorHook = nullptr;
    UnhandledExceptionHook = nullptr;
    ResetExceptionState();
    IoResult = 0;
  }
  std::size_t blocks_before_start_ = 0;
};

// One expected translation. With is_io_error set, the object must also carry the number in
// ErrorNumber and the pending IoResult must be cleared; otherwise IoResult must keep its value.
struct MappingRow {
  std::int32_t number;
  const char* class_name;
  const char* message;
  bool is_io_error;
};

// clang-format off
const MappingRow kMappingRows[] = {
    {1, "EOutOfMemory", "Out of memory", false},
    {2, "EInOutError", "File not found", true},
    {3, "EInOutError", "Invalid filename", true},
    {4, "EInOutError", "Too many open files", true},
    {5, "EInOutError", "Access denied", true},
    {6, "EInOutError", "Invalid file handle", true},
    {15, "EInOutError", "Invalid drive specified", true},
    {100, "EInOutError", "Read past end of file", true},
    {101, "EInOutError", "Disk Full", true},
    {102, "EInOutError", "File not assigned", true},
    {103, "EInOutError", "File not open", true},
    {104, "EInOutError", "File not open for input", true},
    {105, "EInOutError", "File not open for output", true},
    {106, "EInOutError", "Invalid input", true},
    {200, "EDivByZero", "Division by zero", false},
    {201, "ERangeError", "Range check error", false},
    {203, "EOutOfMemory", "Out of memory", false},
    {204, "EInvalidPointer", "Invalid pointer operation", false},
    {205, "EOverflow", "Floating point overflow", false},
    {206, "EOverflow", "Floating point underflow", false},
    {207, "EInvalidOp", "Invalid floating point operation", false},
    {211, "EAbstractError", "Abstract method called", false},
    {212, "EExternalException", "External exception", false},
    {214, "EBusError", "Bus error or misaligned data access", false},
    {215, "EIntOverflow", "Arithmetic overflow", false},
    {216, "EAccessViolation", "Access violation", false},
    {217, "EControlC", "Control-C hit", false},
    {218, "EPrivilege", "Privileged instruction", false},
    {219, "EInvalidCast", "Invalid type cast", false},
    {220, "EVariantError", "Invalid variant type cast", false},
    {221, "EVariantError", "Invalid variant operation", false},
    {222, "EVariantError", "No variant method call dispatch", false},
    {223, "EVariantError", "Variant array cannot be created", false},
    {224, "EVariantError", "Variant doesn't contain an array", false},
    {225, "EVariantError", "Variant array bounds error", false},
    {227, "EAssertionFailed", "Assertion failed", false},
    {228, "EIntfCastError", "Interface not supported", false},
    {229, "ESafecallException", "Exception in safecall method", false},
    {231, "EConvertError", "iconv error", false},
    {232, "ENoThreadSupport", "Threads not supported. Recompile program with thread driver.", false},
    {233, "ENoWideStringSupport", "SIGQUIT signal received.", false},
    {234, "ENoWideStringSupport",
     "Widestring manager not available. Recompile program with appropriate manager.", false},
    // Numbers without a row.
    {0, "Exception", "Unknown Run-Time error : 000", false},
    {7, "Exception", "Unknown Run-Time error : 007", false},
    {99, "Exception", "Unknown Run-Time error : 099", false},
    {107, "Exception", "Unknown Run-Time error : 107", false},
    {202, "Exception", "Unknown Run-Time error : 202", false},
    {226, "Exception", "Unknown Run-Time error : 226", false},
    {255, "Exception", "Unknown Run-Time error : 255", false},
    {65535, "Exception", "Unknown Run-Time error : 65535", false},
    {70000, "Exception", "Unknown Run-Time error : 70000", false},
    {-5, "Exception", "Unknown Run-Time error : -005", false},
};
// clang-format on

TEST_F(ExceptionLayerTest, EveryNumberHasItsClassMessageAndErrorNumber) {
  // Nonzero, so that a cleared IoResult can be told from an untouched one, and not itself a number
  // in the table.
  constexpr std::uint16_t kPending = 77;
  for (const MappingRow& row : kMappingRows) {
    SCOPED_TRACE(testing::Message() << "run-time error " << row.number);
    IoResult = kPending;
    ExceptionObject* object = ExceptionForRunError(row.number);
    ASSERT_NE(object, nullptr);
    EXPECT_STREQ(object->Class().name, row.class_name);
    // Ends the test on failure, because the cast below is valid only for an object whose class
    // descends from Exception.
    ASSERT_TRUE(InheritsFrom(&object->Class(), &ExceptionClass));
    const auto& exception = static_cast<const Exception&>(*object);
    EXPECT_EQ(std::string(exception.MessageText.data(), exception.MessageText.size()), row.message);
    if (row.is_io_error) {
      EXPECT_EQ(&object->Class(), &EInOutErrorClass);
      EXPECT_EQ(static_cast<const EInOutError&>(*object).ErrorNumber, row.number);
      EXPECT_EQ(IoResult, 0);
    } else {
      EXPECT_EQ(IoResult, kPending);
    }
    // Released in each round, whichever kind of object came back; the out-of-memory number 203
    // follows number 1 in the table, so a shared prebuilt object must still be usable after a
    // release.
    object->Release();
  }
}

// InheritsFrom takes the descendant first. The two negative checks cover a class on another branch
// and the wrong direction, from the root down to a descendant.
TEST(ClassTreeTest, ParentsFollowTheTree) {
  EXPECT_TRUE(InheritsFrom(&EDivByZeroClass, &EInterrorClass));
  EXPECT_TRUE(InheritsFrom(&EInterrorClass, &EExternalClass));
  EXPECT_TRUE(InheritsFrom(&EBusErrorClass, &EAccessViolationClass));
  EXPECT_TRUE(InheritsFrom(&EOutOfMemoryClass, &EHeapMemoryErrorClass));
  EXPECT_TRUE(InheritsFrom(&EOverflowClass, &EMathErrorClass));
  EXPECT_FALSE(InheritsFrom(&EInOutErrorClass, &EExternalClass));
  EXPECT_FALSE(InheritsFrom(&ExceptionClass, &EExternalClass));
  EXPECT_STREQ(EInterrorClass.name, "EInterror");
}

// Raises run-time error `number` through the hook inside a protected region and returns the
// object that arrived.
ExceptionObject* RaiseInRegion(std::int32_t number) {
  // CallEndingRaises returns false when a raise ended the call. The record is left active for the
  // caller to discard, and the return below relies on there being one.
  EXPECT_FALSE(CallEndingRaises([number] { RunErrorAt(number, 0x1234, nullptr); }));
  return NewestActiveException()->object;
}

TEST_F(ExceptionLayerTest, PrebuiltObjectsAreRaisedAsTheyAreAndSurviveARelease) {
  // Taken after SetUp, so the prebuilt objects are already counted; only blocks that the four
  // raises leave behind could change the number.
  const std::size_t blocks = LiveBlockCount();
  EXPECT_EQ(RaiseInRegion(203), OutOfMemoryObject);
  EXPECT_EQ(RaiseInRegion(203), OutOfMemoryObject);
  EXPECT_EQ(RaiseInRegion(1), OutOfMemoryObject);
  EXPECT_EQ(RaiseInRegion(204), InvalidPointerObject);
  // Released while the four records are still active. The texts are read afterwards to show that
  // the objects outlive a release.
  OutOfMemoryObject->Release();
  InvalidPointerObject->Release();
  EXPECT_EQ(std::string(OutOfMemoryObject->MessageText.data()), "Out of memory");
  EXPECT_EQ(std::string(InvalidPointerObject->MessageText.data()), "Invalid pointer operation");
  while (NewestActiveException() != nullptr) DiscardActiveException();
  EXPECT_EQ(LiveBlockCount(), blocks);
}

TEST_F(ExceptionLayerTest, StoppingReleasesThePrebuiltObjects) {
  StopExceptionLayer();
  EXPECT_EQ(OutOfMemoryObject, nullptr);
  EXPECT_EQ(InvalidPointerObject, nullptr);
  // Stopping returns the count to its value before SetUp started the layer, so nothing allocated
  // by the start remains.
  EXPECT_EQ(LiveBlockCount(), blocks_before_start_);
  // With the prebuilt objects gone, these two numbers yield null rather than a newly allocated
  // object.
  EXPECT_EQ(ExceptionForRunError(203), nullptr);
  EXPECT_EQ(ExceptionForRunError(204), nullptr);
}

TEST_F(ExceptionLayerTest, AnIoErrorArrivesWithIoResultReset) {
  IoResult = 101;
  ExceptionObject* object = RaiseInRegion(101);
  EXPECT_EQ(IoResult, 0);
  EXPECT_STREQ(object->Class().name, "EInOutError");
  EXPECT_EQ(static_cast<EInOutError*>(object)->ErrorNumber, 101);
  EXPECT_EQ(NewestActiveException()->address, 0x1234u);
  DiscardActiveException();
}

// Precision counts digits and leaves out the sign, so -5 under %3.3d gives the four characters
// -005, while 1000 is not cut. Width alone pads with spaces. An unknown placeholder such as %x is
// copied unchanged, and %% gives a single percent sign.
TEST(FormatTextTest, Placeholders) {
  struct Case {
    const char* format;
    std::int32_t argument;
    const char* expected;
  };
  const Case cases[] = {
      {"%3.3d", 7, "007"},
      {"%3.3d", 202, "202"},
      {"%3.3d", 1000, "1000"},
      {"%3.3d", -5, "-005"},
      {"%3.3d", 0, "000"},
      {"%3.3d", -1234, "-1234"},
      {"%d", -2147483647 - 1, "-2147483648"},
      {"%5d", 42, "   42"},
      {"%x", 255, "%x"},
      {"a%%b%d", 1, "a%b1"},
      {"no placeholder", 3, "no placeholder"},
      {"trailing %", 3, "trailing %"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const DynamicText text = FormatText(c.format, {c.argument});
    EXPECT_EQ(std::string(text.data(), text.size()), c.expected);
  }
  const DynamicText missing = FormatText("External exception %x", {});
  EXPECT_EQ(std::string(missing.data(), missing.size()), "External exception %x");
  // A known placeholder with no argument left stands as it is, its width and precision too.
  const DynamicText unfilled = FormatText("%d and %3.3d", {1});
  EXPECT_EQ(std::string(unfilled.data(), unfilled.size()), "1 and %3.3d");
  const DynamicText text = FormatText("%s=%d", {std::string_view("n"), 4});
  EXPECT_EQ(std::string(text.data(), text.size()), "n=4");
}

// A chain of `depth` routines, each with its own frame, that raises at its innermost end. The
// next level is called through a pointer the compiler cannot follow, so the chain stays as built.
void RaiseFromDepth(int depth);
void (*volatile next_level)(int) = RaiseFromDepth;

[[gnu::noinline]] void RaiseFromDepth(int depth) {
  if (depth > 0) {
    next_level(depth - 1);
    asm volatile("");  // keeps the call out of tail position
    return;
  }
  // Raises with this routine's own return address and frame, so the walk for the backtrace starts
  // inside the chain.
  RaiseAt(ExceptionForRunError(200), reinterpret_cast<CodeAddress>(__builtin_return_address(0)),
          CURRENT_FRAME());
}

TEST_F(ExceptionLayerTest, ABacktraceHoldsAtMostSixteenReturnAddresses) {
  // Depth 24 makes 25 nested calls, 24 of them returning into the chain, more than the backtrace
  // can hold.
  EXPECT_FALSE(CallEndingRaises([] { RaiseFromDepth(24); }));
  const ActiveException* record = NewestActiveException();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->backtrace_count, MaxBacktraceFrames);
  // Every entry but the last is a return into the chain itself.
  for (int i = 1; i < MaxBacktraceFrames; ++i) {
    // Each level calls the next from the same place, so the return addresses inside the chain are
    // all equal.
    EXPECT_EQ(record->backtrace[i], record->backtrace[1]) << i;
  }
  DiscardActiveException();
}

// The clean-up of an inner region sees the record of the raise, and the raise goes on to the
// region outside with that same record.
const ActiveException* seen_in_clean_up = nullptr;
void NoteNewestRecord(void*) { seen_in_clean_up = NewestActiveException(); }

TEST_F(ExceptionLayerTest, AReRaisePassesTheFirstRecordOn) {
  // The variable outlives the test, so a pointer left by an earlier run could hide a clean-up that
  // never ran.
  seen_in_clean_up = nullptr;
  EXPECT_FALSE(CallEndingRaises([] {
    // Opened inside the region of CallEndingRaises, so the raise reaches this clean-up first and
    // the outer region after it.
    ProtectedRegion inner(NoteNewestRecord, nullptr);
    RunErrorAt(105, 0x4321, nullptr);
  }));
  ASSERT_NE(seen_in_clean_up, nullptr);
  EXPECT_EQ(NewestActiveException(), seen_in_clean_up);
  EXPECT_EQ(seen_in_clean_up->address, 0x4321u);
  EXPECT_FALSE(ProtectedRegionOpen());
  DiscardActiveException();
  // A single discard empties the list, so passing the raise on added no second record.
  EXPECT_EQ(NewestActiveException(), nullptr);
}

}  // namespace
