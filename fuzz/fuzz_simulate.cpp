// A parameter file simulated whole: the data sets of the mutated model on
// the program's threads, its chromosome walk, mutations, temporary site
// files, spectra and writers. The first byte chooses the outputs: bit 0
// trees (-T), bit 1 genotype table (-G), bit 2 four-gamete test (-4),
// bit 3 two threads on two batches (-c 2 -B 2), bit 4 two bootstrap
// replicates (-b 2), bit 5 MRCA lines (--recordMRCA), bit 6 sites spilled
// to temporary files (-k 5), bit 7 minor-allele spectra (-m); the rest is
// the parameter file. A model beyond the caps below is read but not
// simulated, so that every input runs in a fraction of a second.
#include <cmath>

#include "fuzz/fuzzRun.h"
#include "settings/simSettings.h"

namespace {

// Caps on the work of one input: a sample, a chromosome count and a length
// that simulate at once, and sizes, rates and events that keep the trees
// short and their mutations and recombinations in the thousands.
constexpr int kMaxDemes = 8;
constexpr int kMaxSample = 60;  // gene copies over all demes
constexpr int kMaxChromosomes = 10;
constexpr int64_t kMaxSites = 20000;   // per chromosome structure
constexpr long kMaxDemeSize = 100000;  // gene copies
constexpr double kMaxGrowth = 1e-3;    // per generation, either sign
constexpr double kMaxMutRate = 1e-2;   // per chromosome and generation
constexpr double kMaxRecRate = 1e-3;   // per chromosome and generation
constexpr int kMaxEvents = 10;
constexpr double kMaxResize = 10;
constexpr double kMaxMigration = 0.01;  // per generation

bool within(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

bool modelWithinCaps(TSimSettings const& s) {
  if (s.numDemes <= 0 || s.numDemes > kMaxDemes) return false;
  if (s.numLoci <= 0 || s.numLoci > kMaxChromosomes) return false;
  if (s.numChromStructures <= 0 || s.numChromStructures > kMaxChromosomes) return false;
  long sample = 0;
  for (int d = 0; d < s.sampleSizes.count; ++d) {
    if (s.sampleSizes.data[d] < 0) return false;
    sample += s.sampleSizes.data[d];
  }
  if (sample > kMaxSample) return false;
  for (int d = 0; d < s.demeSizes.count; ++d)
    if (s.demeSizes.data[d] < 0 || s.demeSizes.data[d] > kMaxDemeSize) return false;
  for (int d = 0; d < s.growthRates.count; ++d)
    if (!within(s.growthRates.data[d], -kMaxGrowth, kMaxGrowth)) return false;
  for (int d = 0; d < s.sampleAges.count; ++d)
    if (!within(s.sampleAges.data[d], 0, 1e6)) return false;
  if (s.events.count > kMaxEvents) return false;
  for (int e = 0; e < s.events.count; ++e) {
    THistoricalEvent const& ev = s.events.data[e];
    if (ev.time > 10000000) return false;
    const double most = ev.absoluteResize ? static_cast<double>(kMaxDemeSize) : kMaxResize;
    if (!within(ev.newSize, 0, most) || !within(ev.newGrowthRate, -kMaxGrowth, kMaxGrowth))
      return false;
  }
  // Rates are kept per CT unit.
  const double migration = kMaxMigration * TDemeCollection::CTTimeUnit;
  for (int m = 0; m < s.migrationMatrices.count; ++m) {
    TMigrationMatrix const& M = s.migrationMatrices.data[m];
    for (int i = 0; i < M.size && M.rows; ++i)
      for (int j = 0; j < M.size; ++j)
        if (!within(M.rows[i][j], 0, migration)) return false;
  }
  const int structures = s.numChromStructures;
  if (s.numSitesPerStructure.size() < structures || s.totMutRatePerStructure.size() < structures ||
      s.totRecRatePerStructure.size() < structures)
    return false;
  for (int c = 0; c < structures; ++c) {
    if (s.numSitesPerStructure[c] < 0 || s.numSitesPerStructure[c] > kMaxSites) return false;
    if (!within(s.totMutRatePerStructure[c], 0, kMaxMutRate)) return false;
    if (!within(s.totRecRatePerStructure[c], -1, kMaxRecRate)) return false;
  }
  return true;
}

// The work of the data type, on a model within the caps only.
TIterationEnd boundedSimulation(TEntryState& state) {
  if (state.settings == nullptr || !modelWithinCaps(*state.settings)) return ITERATION_LONG_END;
  return doWorkOfDataType(state);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size < 1) return 0;
  brmfuzz::enterWorkDir();
  const uint8_t options = data[0];
  brmfuzz::writeFile("f.par", std::string(reinterpret_cast<char const*>(data + 1), size - 1));
  std::vector<std::string> args = {"-i", "f.par", "-n", "1", "-q", "-r", "1", "-s", "0", "-d"};
  if (options & 1) args.push_back("-T");
  if (options & 2) args.push_back("-G");
  if (options & 4) {
    args.push_back("-4");
    brmfuzz::writeFile("recDist_4gt.txt", "distance classes\n100\n1000\n");
  }
  if (options & 8) args.insert(args.end(), {"-c", "2", "-B", "2"});
  if (options & 16) args.insert(args.end(), {"-b", "2"});
  if (options & 32) args.push_back("--recordMRCA");
  if (options & 64) args.insert(args.end(), {"-k", "5"});
  if (options & 128) args.push_back("-m");
  brmfuzz::runWith(args, boundedSimulation);
  brmfuzz::clearWorkDir();
  return 0;
}
