// General utilities: integer texts, directories, checked text-to-number
// conversion, elapsed time, and a few numerical routines.
#ifndef BRM_CORE_PUBLIC_H
#define BRM_CORE_PUBLIC_H

#include <sys/time.h>

#include <sstream>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>

#include "core/TException.h"
#include "core/cstring.h"

// True when the text is non-empty, starts with '+', '-' or a digit and a
// base-10 conversion to long consumes all of it (out-of-range values count).
bool isInteger(std::string const& text);

// Creates the path as a directory (mode 0755) when it does not exist and
// returns the result of that creation (0 success, -1 failure). When the path
// already exists, as anything, returns 0 without creating anything: a 0 does
// NOT prove that the path is a directory. Callers that are about to write
// into the path must check it with isDirectory afterwards.
int makeDir(char const* path);

// True when the path exists and is a directory.
bool isDirectory(char const* path);

// True when the path exists and is a directory (same test as isDirectory).
bool checkDirExist(char const* path);

// How a text reads as a number written in decimal (readDecimal,
// readWholeDecimal).
enum class DecimalText {
  NUMBER,       // the whole text is one decimal number
  NOT_DECIMAL,  // empty, or not one decimal number from its first character to its last
  TOO_LARGE,    // a decimal number beyond the range of the value read
  NOT_WHOLE,    // a decimal number with a fraction where a whole number is read
};

// Reads the whole text as one number written in decimal: an optional sign,
// digits with at most one decimal point (at least one digit), then
// optionally an exponent ('e' or 'E', an optional sign, digits). Nothing
// else is a number: no blank before or after it, no hexadecimal ("0x10"),
// no "inf" or "nan", no text after it ("100abc", "1e5,5", "1..2").
// TOO_LARGE beyond the largest finite double ("1e309"); a value too small
// for a double reads as 0 or a subnormal. `value` is set only on NUMBER.
DecimalText readDecimal(std::string const& text, double& value);

// A decimal number (as readDecimal) that is whole, also when written in
// floating form ("1e3", "1000.0", "-2"): NOT_WHOLE for "10.5" and "0.5",
// TOO_LARGE beyond the range of long long. The caller checks its own
// bounds. `value` is set only on NUMBER.
DecimalText readWholeDecimal(std::string const& text, long long& value);

// What is wrong with a text that did not read as NUMBER, for messages:
// "\"abc\" is not a number", "\"0x10\" is not a number written in
// decimal" (text that starts as a number), "\"10.5\" is not a whole number", "\"1e309\" is too large: the largest number taken there
// is 1.79769e+308". `limit` is the largest size the reader took (DBL_MAX
// for readDecimal, LLONG_MAX for readWholeDecimal, or the caller's own
// bound); "" for NUMBER.
std::string decimalTextProblem(DecimalText result, std::string const& text, double limit);

// strtod of the text (leading blanks skipped, trailing characters ignored, no
// number gives 0). A result above the largest finite double (overflow or
// "inf") throws TException(message, EXCEPTION::ERROR); negative infinity and
// NaN are returned as they are.
double convert_string_to_double(char const* text, my_string const& message);

// Bytes of memory of this computer, or 0 when it cannot be told.
double physicalMemoryBytes();

// Wall-clock seconds since `start`.
double timeProgramGCC(timeval start);

// Processor clock ticks elapsed since `startTicks` (a value of clock()).
double timeProgramGeneric(long startTicks);

// ln Gamma(x) by Stirling's series, for x > 0.
double LnGamma(double x);

// Regularised lower incomplete gamma ratio P(alpha, x); 0 when x = 0, -1 when
// x < 0 or alpha <= 0.
double IncompleteGamma(double x, double alpha);

// Sorts a[first..last] in ascending order in place.
void quicksort(int first, int last, double* a);

// A condition that ends the run with status 1 wherever it is met: a deme
// that goes extinct while it holds lineages, a pool of genealogy nodes that
// cannot grow. Thrown on the thread that meets it (a job of the thread pool
// carries it to its caller); the program entry writes its message once,
// after the work under way has cleaned up as a failed data set does.
class TRunFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The lock of the console (the standard output and the error stream). A
// thread of a job that writes to either holds it for the whole message, so
// that the lines of two threads never mix.
extern std::mutex consoleMutex;

// Writes text to the error stream whole, holding the console lock.
void batchMessage(const std::string& text);

// batchMessage of one line: the text and its line end.
void batchLine(const std::string& text);

// Largest input file the readers take whole: 1 GiB. A larger input (a
// device such as /dev/zero included) is refused, never read without end.
constexpr long long MAX_INPUT_FILE_BYTES = 1LL << 30;

// True when the path names a character or block device.
bool isDevice(char const* path);

// Outcome of readBoundedFile.
enum class FileRead { OK, CANNOT_OPEN, TOO_LARGE, READ_ERROR, DEVICE };

// Reads the whole file into `text`, at most `limit` bytes, without the UTF-8
// byte-order mark that may start it (core/inputText.h); a file that holds
// more is TOO_LARGE and `text` is left empty. A device (/dev/zero, a
// terminal) is DEVICE, refused without being opened. A named pipe is read
// once: its text is kept, and a later reading of the same path takes it
// (call it on the main thread).
FileRead readBoundedFile(char const* path, std::string& text,
                         long long limit = MAX_INPUT_FILE_BYTES);

// The message of a failed readBoundedFile, naming the file: "" for OK.
std::string fileReadMessage(FileRead r, char const* path, long long limit = MAX_INPUT_FILE_BYTES);

// The whole file, bounded as readBoundedFile, as the text of `in`. False
// when it cannot be opened (no message: the caller names what it wanted)
// and when it is too large or cannot be read (the message goes to the error
// stream). The stream passes on a shortage of memory: a line or a word
// that cannot be stored throws std::bad_alloc instead of ending the text.
bool readBoundedStream(char const* path, std::istringstream& in);

// x truncated toward zero into `out` when the result fits the signed
// integer type; false, `out` untouched, for NaN and values beyond its range
// (whose conversion would be undefined).
template <class Int>
bool truncateInto(double x, Int& out) {
  static_assert(std::numeric_limits<Int>::is_signed, "a signed integer type");
  // Both bounds are exact powers of two as doubles.
  const double lo = static_cast<double>(std::numeric_limits<Int>::min());
  if (!(x >= lo && x < -lo)) return false;
  out = static_cast<Int>(x);
  return true;
}

// Whole generations of a time for messages and echoes: the truncated value
// within the 64-bit range, saturated beyond it (NaN gives 0).
long long wholeGenerationsForText(double generations);

// A new deep copy of *src, or null when src is null.
template <class T>
T* deepCopyOrNull(T const* src) {
  return src ? new T(*src) : nullptr;
}

#endif
