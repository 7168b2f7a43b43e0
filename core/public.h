// General utilities: integer texts, directories, checked text-to-number
// conversion, elapsed time, and a few numerical routines.
#ifndef BRM_CORE_PUBLIC_H
#define BRM_CORE_PUBLIC_H

#include <sys/time.h>

#include <sstream>
#include <limits>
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

// Writes text to the error stream inside the program's one critical section:
// the only way a batch writes to the error stream.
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

// Reads the whole file into `text`, at most `limit` bytes; a file that holds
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
