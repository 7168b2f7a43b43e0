#include "core/public.h"

#include "core/inputText.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/runStop.h"

bool isInteger(std::string const& text) {
  if (text.empty()) return false;
  char c = text[0];
  if (c != '+' && c != '-' && (c < '0' || c > '9')) return false;
  char const* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  (void)std::strtol(begin, &end, 10);
  // Out-of-range values still count as integers: only the extent matters.
  return end != begin && static_cast<size_t>(end - begin) == text.size();
}

namespace {

// Index after the digits that start at `i`.
size_t skipDigits(std::string const& text, size_t i) {
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  return i;
}

// True when the whole text has the form of a decimal number.
bool hasDecimalForm(std::string const& text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const size_t intStart = i;
  i = skipDigits(text, i);
  size_t digits = i - intStart;
  if (i < text.size() && text[i] == '.') {
    const size_t fracStart = ++i;
    i = skipDigits(text, i);
    digits += i - fracStart;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t expStart = i;
    i = skipDigits(text, i);
    if (i == expStart) return false;
  }
  return i == text.size();
}

}  // namespace

DecimalText readDecimal(std::string const& text, double& value) {
  if (!hasDecimalForm(text)) return DecimalText::NOT_DECIMAL;
  // The form has been checked: strtod reads the same characters, all of
  // them, and its result is finite unless the number overflows.
  const double x = std::strtod(text.c_str(), nullptr);
  if (!std::isfinite(x)) return DecimalText::TOO_LARGE;
  value = x;
  return DecimalText::NUMBER;
}

DecimalText readWholeDecimal(std::string const& text, long long& value) {
  double x = 0;
  const DecimalText r = readDecimal(text, x);
  if (r != DecimalText::NUMBER) return r;
  if (x != std::floor(x)) return DecimalText::NOT_WHOLE;
  // -2^63 and 2^63 are exact doubles: beyond them the conversion would be
  // undefined.
  if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) return DecimalText::TOO_LARGE;
  value = static_cast<long long>(x);
  return DecimalText::NUMBER;
}

std::string decimalTextProblem(DecimalText result, std::string const& text, double limit) {
  const std::string quoted = "\"" + text + "\"";
  switch (result) {
    case DecimalText::NUMBER:
      return "";
    case DecimalText::NOT_DECIMAL:
      if (text.empty()) return "a number is missing";
      // Text that starts as a number ("0x10", "100abc", "1..2") is a
      // number in another form, or one with text after it.
      if (std::strchr("+-.0123456789", text[0]) != nullptr)
        return quoted + " is not a number written in decimal";
      return quoted + " is not a number";
    case DecimalText::NOT_WHOLE:
      return quoted + " is not a whole number";
    case DecimalText::TOO_LARGE:
      break;
  }
  std::ostringstream o;
  // Fifteen digits show a limit that is a whole number of up to fifteen
  // digits as it is, and no more digits than a double holds.
  o.precision(15);
  if (!text.empty() && text[0] == '-')
    o << quoted << " is too large in size: the numbers taken there lie between " << -limit
      << " and " << limit;
  else
    o << quoted << " is too large: the largest number taken there is " << limit;
  return o.str();
}

int makeDir(char const* path) {
  struct stat st;
  if (stat(path, &st) != 0) return mkdir(path, 0755) == 0 ? 0 : -1;
  return 0;
}

bool isDirectory(char const* path) {
  struct stat st;
  return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool checkDirExist(char const* path) { return isDirectory(path); }

double convert_string_to_double(char const* text, my_string const& message) {
  double v = std::strtod(text ? text : "", nullptr);
  if (v > DBL_MAX) throw TException(message, EXCEPTION::ERROR);
  return v;
}

double physicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && pageSize > 0 ? static_cast<double>(pages) * pageSize : 0;
}

double timeProgramGCC(timeval start) {
  timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<double>(now.tv_sec - start.tv_sec) +
         static_cast<double>(now.tv_usec - start.tv_usec) * 1e-6;
}

double timeProgramGeneric(long startTicks) {
  return static_cast<double>(static_cast<long>(std::clock()) - startTicks);
}

double LnGamma(double x) {
  double f = 0.0;
  if (x < 7.0) {
    // Raise the argument to 7, remembering the product of the skipped values.
    double prod = 1.0;
    double z = x - 1.0;
    while (++z < 7.0) prod *= z;
    x = z;
    f = -std::log(prod);
  }
  double z = 1.0 / (x * x);
  return f + (x - 0.5) * std::log(x) - x + 0.918938533204673 +
         (((-0.000595238095238 * z + 0.000793650793651) * z - 0.002777777777778) * z +
          0.083333333333333) /
             x;
}

double IncompleteGamma(double x, double alpha) {
  const double accurate = 1e-8;
  const double overflow = 1e30;
  if (x == 0.0) return 0.0;
  if (x < 0.0 || alpha <= 0.0) return -1.0;

  // x^alpha e^-x / Gamma(alpha + 1)
  double factor = std::exp(alpha * std::log(x) - x - LnGamma(alpha + 1.0));

  if (!(x > 1.0 && x >= alpha)) {
    // Series: P = factor * (1 + x/(a+1) + x^2/((a+1)(a+2)) + ...)
    double gin = 1.0, term = 1.0, rn = alpha;
    do {
      rn += 1.0;
      term *= x / rn;
      gin += term;
    } while (term > accurate * gin);
    return gin * factor;
  }

  // Continued fraction for Q = 1 - P; factor * alpha = x^alpha e^-x / Gamma(alpha).
  double a = 1.0 - alpha, b = a + x + 1.0, term = 0.0;
  double pn[6] = {1.0, x, x + 1.0, x * b, 0.0, 0.0};
  double gin = pn[2] / pn[3];
  for (int iter = 0; iter < 100000; ++iter) {
    a += 1.0;
    b += 2.0;
    term += 1.0;
    double an = a * term;
    for (int i = 0; i < 2; ++i) pn[i + 4] = b * pn[i + 2] - an * pn[i];
    if (pn[5] != 0.0) {
      double rn = pn[4] / pn[5];
      double dif = std::fabs(gin - rn);
      gin = rn;
      if (dif <= accurate * rn) break;
    }
    for (int i = 0; i < 4; ++i) pn[i] = pn[i + 2];
    if (std::fabs(pn[4]) >= overflow) {
      for (int i = 0; i < 4; ++i) pn[i] /= overflow;
    }
  }
  return 1.0 - factor * alpha * gin;
}

void quicksort(int first, int last, double* a) {
  // Lomuto partition with the last element of the range as pivot; recurse on
  // the smaller side so that the depth stays logarithmic.
  while (first < last) {
    double pivot = a[last];
    int i = first;
    for (int j = first; j < last; ++j) {
      if (a[j] < pivot) {
        double t = a[i];
        a[i] = a[j];
        a[j] = t;
        ++i;
      }
    }
    double t = a[i];
    a[i] = a[last];
    a[last] = t;
    if (i - first < last - i) {
      quicksort(first, i - 1, a);
      first = i + 1;
    } else {
      quicksort(i + 1, last, a);
      last = i - 1;
    }
  }
}

std::mutex consoleMutex;

void batchMessage(const std::string& text) {
  std::lock_guard<std::mutex> lock(consoleMutex);
  std::cerr << text << std::flush;
}

void batchLine(const std::string& text) { batchMessage(text + "\n"); }

bool isDevice(char const* path) {
  struct stat st;
  return path != nullptr && stat(path, &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode));
}

namespace {

// Texts of the named pipes read so far, by path (main thread only).
std::vector<std::pair<std::string, std::string>>& keptPipeTexts() {
  static std::vector<std::pair<std::string, std::string>> kept;
  return kept;
}

bool isNamedPipe(char const* path) {
  struct stat st;
  return path != nullptr && stat(path, &st) == 0 && S_ISFIFO(st.st_mode);
}

FileRead readOpenedFile(int fd, std::string& text, long long limit);

// Opens a named pipe for reading. Its writer is awaited in poll(), which a
// signal always interrupts (an open() that waits would resume after the
// stop handler, installed with SA_RESTART): -1 with errno EINTR when a stop
// came meanwhile, -1 with the reason when it cannot be opened. The
// descriptor returned reads in the ordinary blocking way.
int openNamedPipe(char const* path) {
  // Opening for reading without waiting succeeds at once; poll() reports
  // neither data nor an end until a writer has come.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int reason = 0;
  for (;;) {
    if (stopRequested()) {
      reason = EINTR;
      break;
    }
    pollfd waiting{fd, POLLIN, 0};
    const int r = ::poll(&waiting, 1, -1);
    if (r > 0) break;
    if (r < 0 && errno != EINTR) {
      reason = errno;
      break;
    }
  }
  const int flags = reason == 0 ? ::fcntl(fd, F_GETFL) : -1;
  if (reason == 0 && (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0))
    reason = errno;
  if (reason == 0) return fd;
  ::close(fd);
  errno = reason;
  return -1;
}

}  // namespace

FileRead readBoundedFile(char const* path, std::string& text, long long limit) {
  text.clear();
  if (isDevice(path)) return FileRead::DEVICE;
  // A named pipe gives its text once: later readings of the same input (the
  // template of every iteration, the parameter file of every repetition)
  // take the text it gave, instead of waiting for a writer that is gone.
  const bool pipe = isNamedPipe(path);
  if (pipe) {
    for (auto const& kept : keptPipeTexts()) {
      if (kept.first != path) continue;
      if (static_cast<long long>(kept.second.size()) > limit) return FileRead::TOO_LARGE;
      text = kept.second;
      return FileRead::OK;
    }
  }
  const int fd = pipe ? openNamedPipe(path) : ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FileRead::CANNOT_OPEN;
  const FileRead r = readOpenedFile(fd, text, limit);
  // Every input file is read here: a byte-order mark that an editor or a
  // spreadsheet put before the text is dropped for all of them alike.
  if (r == FileRead::OK) dropByteOrderMark(text);
  if (pipe && r == FileRead::OK) keptPipeTexts().emplace_back(path, text);
  return r;
}

namespace {

// Reads the opened file whole (at most `limit` bytes) and closes it.
FileRead readOpenedFile(int fd, std::string& text, long long limit) {
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return FileRead::READ_ERROR;
  }
  // A regular file tells its size; a device or a pipe is read in chunks up
  // to the bound.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (st.st_size > limit) {
      ::close(fd);
      return FileRead::TOO_LARGE;
    }
    text.reserve(static_cast<std::size_t>(st.st_size));
  }
  std::vector<char> chunk(1 << 20);
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int e = errno;
      ::close(fd);
      std::string().swap(text);
      errno = e;
      return FileRead::READ_ERROR;
    }
    if (got == 0) break;
    if (static_cast<long long>(text.size()) + got > limit) {
      ::close(fd);
      std::string().swap(text);
      return FileRead::TOO_LARGE;
    }
    text.append(chunk.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  return FileRead::OK;
}

}  // namespace

std::string fileReadMessage(FileRead r, char const* path, long long limit) {
  const std::string name = std::string("\"") + path + "\"";
  switch (r) {
    case FileRead::OK:
      return "";
    case FileRead::CANNOT_OPEN:
      return "Unable to open file " + name;
    case FileRead::TOO_LARGE:
      return "File " + name + " holds more than " + std::to_string(limit) +
             " bytes, the largest input read: not read";
    case FileRead::READ_ERROR:
      return "Unable to read file " + name + ": " + std::strerror(errno);
    case FileRead::DEVICE:
      return "File " + name + " is a device, not an input file: not read";
  }
  return "";
}

bool readBoundedStream(char const* path, std::istringstream& in) {
  std::string text;
  const FileRead r = readBoundedFile(path, text);
  if (r == FileRead::CANNOT_OPEN) return false;
  if (r != FileRead::OK) {
    std::cerr << fileReadMessage(r, path) << std::endl;
    return false;
  }
  in.clear();
  in.str(std::move(text));
  in.exceptions(std::ios::badbit);
  return true;
}

long long wholeGenerationsForText(double generations) {
  long long g = 0;
  if (truncateInto(generations, g)) return g;
  if (std::isnan(generations)) return 0;
  return generations > 0 ? std::numeric_limits<long long>::max()
                         : std::numeric_limits<long long>::min();
}
