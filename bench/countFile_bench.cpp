// Bytes written by runs of -E iterations of one data set each, whose
// site-count file (_numPolymSites.obs) gathers one row per iteration under
// one header: the counter bytesPerOutputByte (every byte the run wrote, over
// the bytes its output folder holds) stays within a small factor whatever
// -E, since no iteration reads or rewrites the rows of the earlier ones.
//   countFile_bench --benchmark_filter=CountFile
// The counters: writtenMB (from /proc/self/io), countFileKB and outputMB.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "settings/entry.h"
#include "tests/support.h"

namespace {

// Bytes this process has written so far (every write call, whether or not
// it reached a disk).
long long bytesWritten() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return -1;
}

long long folderBytes(std::string const& dir) {
  long long total = 0;
  std::error_code ec;
  for (auto const& e : std::filesystem::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file(ec)) total += static_cast<long long>(e.file_size(ec));
  return total;
}

const char kTemplate[] =
    "//demes\n1\n//sizes\nNPOP\n//samples\n10\n//growth\n0\n//matrices\n0\n"
    "//events\n0 historical event\n//loci\n1 0\n//blocks\n1\n//block\nDNA 100 0 MUT 0.33\n";
const char kEstimation[] =
    "[PARAMETERS]\n1 NPOP unif 100 10000 output\n0 THETA unif 1e-7 1e-6 output\n"
    "[COMPLEX PARAMETERS]\n0 MUT = THETA*0.1 output\n";

void BM_CountFileBytesWritten(benchmark::State& state) {
  const std::string iterations = std::to_string(state.range(0));
  long long written = 0, output = 0, countFile = 0;
  for (auto _ : state) {
    brmtest::ScopedWorkDir dir("brm_bench");
    std::ofstream("t.tpl") << kTemplate;
    std::ofstream("t.est") << kEstimation;
    std::vector<std::string> args = {"brindlemoor", "-t", "t.tpl", "-e", "t.est", "-E",
                                     iterations,    "-n", "1",     "-s", "0",     "-d",
                                     "-r",          "1",  "-q"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::cout.setstate(std::ios::failbit);  // the program's own lines
    const long long before = bytesWritten();
    runProgram(static_cast<int>(args.size()), argv.data());
    written = bytesWritten() - before;
    std::cout.clear();
    output = folderBytes("t");
    struct stat st {};
    countFile = ::stat("t/t_numPolymSites.obs", &st) == 0 ? st.st_size : 0;
  }
  state.counters["writtenMB"] = static_cast<double>(written) / 1e6;
  state.counters["outputMB"] = static_cast<double>(output) / 1e6;
  state.counters["countFileKB"] = static_cast<double>(countFile) / 1e3;
  state.counters["bytesPerOutputByte"] =
      output > 0 ? static_cast<double>(written) / static_cast<double>(output) : 0;
}
BENCHMARK(BM_CountFileBytesWritten)
    ->Arg(100)
    ->Arg(400)
    ->Arg(1600)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
