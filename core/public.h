// General utilities: integer texts, directories, checked text-to-number
// conversion, elapsed time, and a few numerical routines.
#ifndef BRM_CORE_PUBLIC_H
#define BRM_CORE_PUBLIC_H

#include <sys/time.h>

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

// Writes one line (the text and a line end) to the error stream inside the
// program's one critical section, so that the lines of concurrent batches
// never interleave. Every message written from inside a batch goes through
// here.
void batchMessage(std::string const& text);

// A new deep copy of *src, or null when src is null.
template <class T>
T* deepCopyOrNull(T const* src) {
  return src ? new T(*src) : nullptr;
}

#endif
