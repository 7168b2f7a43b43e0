// The files of a run that later writes add to, by their absolute paths.
#include "core/runFiles.h"

#include <filesystem>

namespace {

// The path as an absolute one without "." or ".." parts, so that the same
// file named from two directories (-j writes from a folder of its own) is
// known as one.
std::string absolutePath(std::string const& path) {
  std::filesystem::path p(path);
  if (p.is_relative()) {
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    if (!ec) p = here / p;
  }
  return p.lexically_normal().string();
}

}  // namespace

std::ios::openmode TRunFiles::openMode(std::string const& path, TRunWrite write,
                                       std::ios::openmode mode) {
  if (write == TRunWrite::Whole) return mode | std::ios::trunc;
  const std::string key = absolutePath(path);
  std::lock_guard<std::mutex> lock(mutex_);
  const bool acrossLoops =
      write == TRunWrite::AddAcrossLoops || write == TRunWrite::StartAcrossLoops;
  std::set<std::string>& files = acrossLoops ? runFiles_ : loopFiles_;
  const bool started = files.count(key) != 0;
  if (write == TRunWrite::Start || write == TRunWrite::StartAcrossLoops || !started) {
    files.insert(key);
    return mode | std::ios::trunc;
  }
  return mode | std::ios::app;
}

bool TRunFiles::holds(std::string const& path) const {
  const std::string key = absolutePath(path);
  std::lock_guard<std::mutex> lock(mutex_);
  return loopFiles_.count(key) != 0 || runFiles_.count(key) != 0;
}

void TRunFiles::endLoop() {
  std::lock_guard<std::mutex> lock(mutex_);
  loopFiles_.clear();
}

void TRunFiles::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  loopFiles_.clear();
  runFiles_.clear();
}

size_t TRunFiles::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loopFiles_.size() + runFiles_.size();
}

TRunFiles& runFiles() {
  static TRunFiles files;
  return files;
}
