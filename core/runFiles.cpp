// The files written by this run, by their absolute paths.
#include "core/runFiles.h"

#include <filesystem>
#include <mutex>
#include <set>

namespace {

std::mutex& filesMutex() {
  static std::mutex m;
  return m;
}

std::set<std::string>& filesOfRun() {
  static std::set<std::string> files;
  return files;
}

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

bool firstWriteOfRun(std::string const& path) {
  const std::string key = absolutePath(path);
  std::lock_guard<std::mutex> lock(filesMutex());
  return filesOfRun().insert(key).second;
}

std::ios::openmode runAppendMode(std::string const& path, std::ios::openmode mode) {
  return firstWriteOfRun(path) ? mode | std::ios::trunc : mode | std::ios::app;
}

void forgetFilesOfRun() {
  std::lock_guard<std::mutex> lock(filesMutex());
  filesOfRun().clear();
}
