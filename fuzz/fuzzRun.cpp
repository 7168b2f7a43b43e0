#include "fuzz/fuzzRun.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/UniqueRandom.h"
#include "settings/commandLine.h"
#include "settings/simSettings.h"
#include "sfs/AFS.h"

namespace brmfuzz {

namespace {
std::string g_dir;
}

void enterWorkDir() {
  if (g_dir.empty()) {
    char tmpl[] = "/tmp/brm_fuzz_XXXXXX";
    char* d = mkdtemp(tmpl);
    if (!d) std::abort();
    g_dir = d;
  }
  if (chdir(g_dir.c_str()) != 0) std::abort();
}

void clearWorkDir() {
  if (chdir(g_dir.c_str()) != 0) std::abort();
  std::error_code ec;
  for (auto const& e : std::filesystem::directory_iterator(g_dir, ec))
    std::filesystem::remove_all(e.path(), ec);
}

void resetRunWideSettings() {
  TSimSettings::numBatches = 12;
  TSimSettings::numThreads = 1;
  TSimSettings::ascertainedDeme = -1;
  TSimSettings::ascertainedSize = 0;
  TSimSettings::SNPascertainment = false;
  TSimSettings::numPolSitesToKeepInMemory = 100000;
  TSimSettings::maxNumSNPs = 0;
  TSimSettings::useInfiniteSiteModel = 0;
  TSimSettings::printAllSites = TSimSettings::outputTree = TSimSettings::isMultiSFS = false;
  TSimSettings::computePooledSFS = TSimSettings::compDAF = TSimSettings::compMAF = false;
  TSimSettings::generateIndividualGenotypeTable = TSimSettings::noSingleton = false;
  TSimSettings::recordMRCAs = TSimSettings::ASM = TSimSettings::pureSMC = false;
  TSimSettings::SMC2 = TSimSettings::doF4GT = TSimSettings::isInitParamValues = false;
  TSimSettings::brentTOL = 0.01;
  TSimSettings::testValue = 0;
  TSimSettings::numRandParams = 0;
  AFS::includeMonoSites = true;
  AFS::minValidSFSEntry = 1.0;
  AFS::foldedSFS = false;
  GlobalRandom::logPrecision = 23;
  OUTPUT_KORVANEL = true;
  OUTPUT_DNA_AS_SNP = false;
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
