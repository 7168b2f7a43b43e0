// Small helpers shared by the unit tests: a temporary working directory, a
// capture of the error stream and whole-file reads.
#ifndef BRM_TESTS_SUPPORT_H
#define BRM_TESTS_SUPPORT_H

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace brmtest {

// Removes a file or a whole directory tree; quiet when it does not exist.
inline void removeTree(std::string const& path) {
  nftw(
      path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); },
      16, FTW_DEPTH | FTW_PHYS);
}

// A fresh directory under /tmp, made the current directory for the lifetime
// of the object; the previous current directory is restored and the
// directory removed with everything in it at the end.
class ScopedWorkDir {
 public:
  explicit ScopedWorkDir(char const* prefix = "brm_test") {
    std::string tmpl = std::string("/tmp/") + prefix + "XXXXXX";
    if (char* made = mkdtemp(&tmpl[0])) path_ = made;
    char* cwd = getcwd(nullptr, 0);
    if (cwd) {
      oldDir_ = cwd;
      free(cwd);
    }
    ok_ = !path_.empty() && !oldDir_.empty() && chdir(path_.c_str()) == 0;
  }
  ~ScopedWorkDir() {
    if (!oldDir_.empty() && chdir(oldDir_.c_str()) != 0)
      std::cerr << "cannot return to " << oldDir_ << "\n";
    if (!path_.empty()) removeTree(path_);
  }
  ScopedWorkDir(ScopedWorkDir const&) = delete;
  ScopedWorkDir& operator=(ScopedWorkDir const&) = delete;

  bool ok() const { return ok_; }
  std::string const& path() const { return path_; }
  std::string const& oldDir() const { return oldDir_; }

 private:
  std::string path_, oldDir_;
  bool ok_ = false;
};

// Captures the error stream for the lifetime of the object.
struct CaptureErr {
  std::ostringstream text;
  std::streambuf* old;
  CaptureErr() : old(std::cerr.rdbuf(text.rdbuf())) {}
  ~CaptureErr() { std::cerr.rdbuf(old); }
};

// The whole content of a file; empty when it cannot be read.
inline std::string slurp(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream o;
  o << in.rdbuf();
  return o.str();
}

// FNV-1a over 64-bit words: the checksum of the pinned-output tests.
struct Hash {
  uint64_t h = 1469598103934665603ull;
  void add(uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xFFu;
      h *= 1099511628211ull;
    }
  }
  void add(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    add(b);
  }
  void add(int v) { add(static_cast<uint64_t>(static_cast<int64_t>(v))); }
};

}  // namespace brmtest

#endif
