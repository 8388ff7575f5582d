/*
 * Turns a run-time error number into an exception object and raises it at the place of the error.
 * MapRunErrorToException gets the object from ExceptionForRunError: one of the two prebuilt heap
 * error objects, a new object filled from the row that FindRow returns, or, for a number without a
 * row, a plain Exception whose text FormatText builds. The exception layer sets the two shared
 * pointers when it starts and clears them when it stops; a null one sends the error down the plain
 * path.
 */
#include "runtime/exceptions/error_map.h"

#include "console/text_stream.h"
#include "runtime/control/raise.h"
#include "runtime/control/run_errors.h"

// Built ahead because exhausted memory leaves nothing to build a new object from.
EHeapMemoryError* OutOfMemoryObject = nullptr;
EHeapMemoryError* InvalidPointerObject = nullptr;

namespace {

struct ErrorRow {
  std::int32_t number;
  // Must point to the class's own record: ExceptionForRunError tells the I/O rows from the others
  // by comparing this address.
  const ClassRecord* cls;
  const char* message;
};

// Every number with a row. The I/O errors are EInOutError objects that carry their number; the
// others are objects of the row's class with the row's text, unformatted.
constexpr ErrorRow kErrorRows[] = {
    {2, &EInOutErrorClass, "File not found"},
    {3, &EInOutErrorClass, "Invalid filename"},
    {4, &EInOutErrorClass, "Too many open files"},
    {5, &EInOutErrorClass, "Access denied"},
    {6, &EInOutErrorClass, "Invalid file handle"},
    {15, &EInOutErrorClass, "Invalid drive specified"},
    {100, &EInOutErrorClass, "Read past end of file"},
    {101, &EInOutErrorClass, "Disk Full"},
    {102, &EInOutErrorClass, "File not assigned"},
    {103, &EInOutErrorClass, "File not open"},
    {104, &EInOutErrorClass, "File not open for input"},
    {105, &EInOutErrorClass, "File not open for output"},
    {106, &EInOutErrorClass, "Invalid input"},
    {200, &EDivByZeroClass, "Division by zero"},
    {201, &ERangeErrorClass, "Range check error"},
    {205, &EOverflowClass, "Floating point overflow"},
    {206, &EOverflowClass, "Floating point underflow"},
    {207, &EInvalidOpClass, "Invalid floating point operation"},
    {211, &EAbstractErrorClass, "Abstract method called"},
    // The stored text has a placeholder for the OS exception code, which this entry never
    // receives; the message says what is known rather than show the placeholder.
    {212, &EExternalExceptionClass, "External exception"},
    {214, &EBusErrorClass, "Bus error or misaligned data access"},
    {215, &EIntOverflowClass, "Arithmetic overflow"},
    {216, &EAccessViolationClass, "Access violation"},
    {217, &EControlCClass, "Control-C hit"},
    {218, &EPrivilegeClass, "Privileged instruction"},
    {219, &EInvalidCastClass, "Invalid type cast"},
    {220, &EVariantErrorClass, "Invalid variant type cast"},
    {221, &EVariantErrorClass, "Invalid variant operation"},
    {222, &EVariantErrorClass, "No variant method call dispatch"},
    {223, &EVariantErrorClass, "Variant array cannot be created"},
    {224, &EVariantErrorClass, "Variant doesn't contain an array"},
    {225, &EVariantErrorClass, "Variant array bounds error"},
    {227, &EAssertionFailedClass, "Assertion failed"},
    {228, &EIntfCastErrorClass, "Interface not supported"},
    {229, &ESafecallExceptionClass, "Exception in safecall method"},
    {231, &EConvertErrorClass, "iconv error"},
    {232, &ENoThreadSupportClass, "Threads not supported. Recompile program with thread driver."},
    {233, &ENoWideStringSupportClass, "SIGQUIT signal received."},
    {234, &ENoWideStringSupportClass,
     "Widestring manager not available. Recompile program with appropriate manager."},
};

// Returns nullptr for a number without a row. The numbers of the prebuilt objects have none, since
// ExceptionForRunError answers them before it searches.
const ErrorRow* FindRow(std::int32_t number) {
  for (const ErrorRow& row : kErrorRows) {
    if (row.number == number) return &row;
  }
  return nullptr;
}

// Precision is the least number of digits, width the least number of characters with the sign
// counted in. The value -7 with width 5 and precision 3 has a length of 4 and comes out as one
// space and then -007.
void AppendDecimal(DynamicText& out, std::int32_t value, int width, int precision) {
  // Ten digits are enough for the largest magnitude, 2147483648; the sign is written separately.
  char digits[10];
  int count = 0;
  // Negated as unsigned, because negating the lowest 32-bit value as signed would overflow.
  std::uint32_t magnitude =
      value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  // The digits are stored lowest first, so the last loop reads them backwards. The test comes at
  // the end so that 0 still yields one digit.
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  const int zeros = precision > count ? precision - count : 0;
  const int length = (value < 0 ? 1 : 0) + zeros + count;
  if (width > length) out.append(static_cast<std::size_t>(width - length), ' ');
  if (value < 0) out.push_back('-');
  out.append(static_cast<std::size_t>(zeros), '0');
  while (count > 0) out.push_back(digits[--count]);
}

// Leaves i on the first character that is not a digit. Without digits the result is 0, which adds
// no padding in AppendDecimal.
int ReadNumber(std::string_view format, std::size_t& i) {
  int number = 0;
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    number = number * 10 + (format[i++] - '0');
  }
  return number;
}

}  // namespace

DynamicText FormatText(std::string_view format, std::initializer_list<FormatArgument> arguments) {
  DynamicText out;
  const FormatArgument* next = arguments.begin();
  std::size_t i = 0;
  while (i < format.size()) {
    if (format[i] != '%') {
      out.push_back(format[i++]);
      continue;
    }
    // Remembered so that a placeholder that cannot be filled can be copied whole, from its percent
    // sign on.
    const std::size_t start = i++;
    if (i < format.size() && format[i] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    const int width = ReadNumber(format, i);
    int precision = 0;
    if (i < format.size() && format[i] == '.') {
      ++i;
      precision = ReadNumber(format, i);
    }
    // A format that ends inside a placeholder gives the null character here, which is no known
    // kind, so the unfinished piece is copied as it stands.
    const char kind = i < format.size() ? format[i++] : '\0';
    const bool known = kind == 'd' || kind == 's';
    // No argument is used up here: "%x %d" with the single argument 5 gives "%x 5".
    if (!known || next == arguments.end()) {
      out.append(format.substr(start, i - start));
      continue;
    }
    const FormatArgument& argument = *next++;
    if (kind == 's') {
      // Width and precision are read but not applied to a text. An integer argument adds nothing
      // here, yet it counts as used.
      out.append(argument.is_text ? argument.text : std::string_view());
    } else {
      AppendDecimal(out, argument.integer, width, precision);
    }
  }
  return out;
}

ExceptionObject* ExceptionForRunError(std::int32_t number) {
  switch (number) {
    case 1:
    case kRunErrorOutOfMemory:
      return OutOfMemoryObject;
    case kRunErrorInvalidPointer:
      return InvalidPointerObject;
    default:
      break;
  }
  const ErrorRow* row = FindRow(number);
  if (row != nullptr && row->cls == &EInOutErrorClass) {
    ExceptionObject* object = NewExceptionObject<EInOutError>(row->message, number);
    // Cleared only after the object exists and carries the number; if building it raises, this
    // line is not reached and IoResult keeps its value.
    IoResult = 0;
    return object;
  }
  if (row != nullptr) return NewExceptionObject<Exception>(*row->cls, row->message);
  // Number 99, for example, gives "Unknown Run-Time error : 099".
  const DynamicText message = FormatText("Unknown Run-Time error : %3.3d", {number});
  return NewExceptionObject<Exception>(ExceptionClass, message);
}

[[noreturn, gnu::noinline]] void MapRunErrorToException(std::int32_t number, CodeAddress address,
                                                        Frame* frame) {
  ExceptionObject* object = ExceptionForRunError(number);
  // Once the exception layer has stopped, the prebuilt objects are gone and are never raised:
  // the error then ends the program by the plain path, with its number and report.
  if (object == nullptr) PlainRunErrorPath(number, address, frame);
  RaiseAt(object, address, frame);
}
