/*
 * Runs the program in-process for each fuzz input. enterWorkDir makes one temporary directory on
 * its first call, registers its removal at exit and moves into it. Each input writes its files
 * there and calls runWith, which resets the run-wide settings and builds a null-terminated
 * argument vector behind the program name. clearWorkDir then empties the directory for the next
 * input. g_dir is the state these calls share: clearWorkDir aborts unless enterWorkDir ran first.
 */
#include "fuzz/fuzzRun.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "settings/runWideSettings.h"

namespace brmfuzz {

namespace {
std::string g_dir;

// The working directory goes with the process that made it.
void removeWorkDir() {
  // Leaves the directory before removing it, and does nothing when none was made.
  if (g_dir.empty() || chdir("/") != 0) return;
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
}
}  // namespace

void enterWorkDir() {
  if (g_dir.empty()) {
    char tmpl[] = "/tmp/brm_fuzz_XXXXXX";
    char* d = mkdtemp(tmpl);
    if (!d) std::abort();
    g_dir = d;
    std::atexit(removeWorkDir);
  }
  if (chdir(g_dir.c_str()) != 0) std::abort();
}

void clearWorkDir() {
  if (chdir(g_dir.c_str()) != 0) std::abort();
  std::error_code ec;
  for (auto const& e : std::filesystem::directory_iterator(g_dir, ec))
    std::filesystem::remove_all(e.path(), ec);
}

void writeFile(std::string const& name, std::string const& text) {
  std::ofstream(name, std::ios::binary) << text;
}

int runWith(std::vector<std::string> args, TWorkOfDataType work) {
  resetRunWideSettings();
  args.insert(args.begin(), "brindlemoor");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const int status = runProgram(static_cast<int>(args.size()), argv.data(), work);
  if (status != 0 && status != 1) std::abort();  // the only statuses of the program
  return status;
}

TIterationEnd noWork(TEntryState&) { return ITERATION_LONG_END; }

std::vector<std::string> splitAtNul(uint8_t const* data, size_t size, size_t parts) {
  std::vector<std::string> out(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && out.size() < parts) {
      out.emplace_back();
      continue;
    }
    out.back() += static_cast<char>(data[i]);
  }
  out.resize(parts);
  return out;
}

}  // namespace brmfuzz
