// A temporary folder in which the program runs, removed with everything in
// it when the object goes. The tests of whole runs that compare the files of
// several runs share it.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace brmtest {

class ProgramFolder {
 public:
  // `prefix` names the folder under /tmp, as "brm-seeds".
  explicit ProgramFolder(std::string const& prefix) {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    const char* made = mkdtemp(&tmpl[0]);
    if (!made) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~ProgramFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ProgramFolder(ProgramFolder const&) = delete;
  ProgramFolder& operator=(ProgramFolder const&) = delete;

  std::filesystem::path const& path() const { return path_; }

  void write(std::string const& name, std::string const& text) const {
    std::ofstream(path_ / name) << text;
  }

  // Runs the program quietly with `args` in the folder, its errors in
  // stderr.log; its exit status, or -1 when it did not exit.
  int run(std::string const& args) const {
    const std::string cmd = "cd '" + path_.string() + "' && '" BRM_PROGRAM "' " + args +
                            " -q > /dev/null 2> stderr.log";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string errors() const {
    std::ifstream in(path_ / "stderr.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace brmtest
