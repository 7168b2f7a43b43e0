#include "core/outputFile.h"

#include <fcntl.h>
#include <unistd.h>

#ifdef _OPENMP
#include <omp.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

namespace {

// Written on the main thread only (never inside a parallel region).
long g_outputFailures = 0;

// The folder visited, relative to the folder the run started in and ending
// in '/', or empty when the run is in its start folder. Written by
// TDirectoryVisit on the main thread only, outside parallel regions; read by
// messages, also from batches.
std::string g_visitPrefix;

// The path with "." and "name/.." steps removed (a leading ".." stays).
std::string withoutDotSteps(std::string const& path) {
  const bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(pos, end - pos);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!absolute)
        parts.push_back(part);
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) out += (k ? "/" : "") + parts[k];
  return out.empty() ? std::string(".") : out;
}

bool inParallelRegion() {
#ifdef _OPENMP
  return omp_in_parallel() != 0;
#else
  return false;
#endif
}

}  // namespace

std::string pathFromStart(std::string const& path) {
  if (g_visitPrefix.empty() || path.empty() || path[0] == '/') return path;
  return withoutDotSteps(g_visitPrefix + path);
}

std::string writeFailureMessage(std::string const& path, int errnum) {
  return "Unable to write file " + pathFromStart(path) + ": " + std::strerror(errnum != 0 ? errnum : EIO);
}

void reportWriteFailure(std::string const& path, int errnum) {
  std::cerr << writeFailureMessage(path, errnum) << std::endl;
  noteOutputFailure();
}

void noteOutputFailure() {
  if (!inParallelRegion()) ++g_outputFailures;
}

long outputFailureCount() { return g_outputFailures; }

bool outputFailed() { return g_outputFailures > 0; }

void clearOutputFailure() { g_outputFailures = 0; }

// ---------------------------------------------------------------------------
// TOutputFile

TOutputFile::TOutputFile(std::string const& path, std::ios::openmode mode) { open(path, mode); }

TOutputFile::~TOutputFile() {
  if (is_open()) close();
}

bool TOutputFile::reportFailure(int errnum) {
  if (!failed_) reportWriteFailure(path_, errnum);
  failed_ = true;
  return false;
}

bool TOutputFile::streamFailed(int& errnum) {
  if (!fail()) return false;
  // A write that failed earlier left the stream in its failed state; the
  // errno of that write may have been overwritten since. Writing the data
  // still buffered again gives the reason afresh.
  errnum = errno;
  clear();
  errno = 0;
  std::ofstream::flush();
  if (fail() && errno != 0) errnum = errno;
  setstate(std::ios::badbit);
  return true;
}

bool TOutputFile::open(std::string const& path, std::ios::openmode mode) {
  if (is_open()) close();
  clear();
  path_ = path;
  failed_ = false;
  errno = 0;
  std::ofstream::open(path, mode);
  if (!is_open()) return reportFailure(errno);
  return true;
}

bool TOutputFile::check() {
  if (failed_) return false;
  int errnum = 0;
  if (streamFailed(errnum)) return reportFailure(errnum);
  errno = 0;
  std::ofstream::flush();
  if (fail()) return reportFailure(errno);
  return true;
}

bool TOutputFile::close() {
  if (!is_open()) return !failed_;
  const bool written = check();
  errno = 0;
  std::ofstream::close();
  if (fail() && written) return reportFailure(errno);
  return written && !failed_;
}

void TOutputFile::discard() {
  if (!is_open()) return;  // nothing of this stream is on disk
  std::ofstream::close();
  clear();
  ::unlink(path_.c_str());
}

bool writeTextFile(std::string const& path, std::string const& text) {
  TOutputFile out(path, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return false;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return out.close();
}

// ---------------------------------------------------------------------------
// TDirectoryVisit

TDirectoryVisit::TDirectoryVisit() : savedPrefix_(g_visitPrefix) {
  startFd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (startFd_ < 0)
    std::cerr << "Unable to keep the current directory: " << std::strerror(errno) << std::endl;
}

TDirectoryVisit::~TDirectoryVisit() {
  if (away_ && !leave()) {
    std::cerr << "The run cannot go on in the wrong directory. Exiting program." << std::endl;
    std::exit(1);
  }
  if (startFd_ >= 0) ::close(startFd_);
}

bool TDirectoryVisit::enter(std::string const& dir) {
  if (startFd_ < 0) {
    std::cerr << "Unable to change into the directory \"" << dir
              << "\": the current directory is not kept" << std::endl;
    return false;
  }
  if (chdir(dir.c_str()) != 0) {
    std::cerr << "Unable to change into the directory \"" << dir << "\": " << std::strerror(errno)
              << std::endl;
    return false;
  }
  away_ = true;
  g_visitPrefix = (dir[0] == '/' ? dir : g_visitPrefix + dir) + "/";
  return true;
}

bool TDirectoryVisit::leave() {
  if (!away_) return true;
  if (fchdir(startFd_) != 0) {
    std::cerr << "Unable to change back to the starting directory: " << std::strerror(errno)
              << std::endl;
    return false;
  }
  away_ = false;
  g_visitPrefix = savedPrefix_;
  return true;
}
