// Sizes of the spectrum sets a model asks for, computed from the SFS pools
// before anything is allocated, so that a model too large for memory is
// refused with a message instead of failing in the middle of an allocation.
#ifndef BRM_SFS_SPECTRUMSIZES_H
#define BRM_SFS_SPECTRUMSIZES_H

#include <string>
#include <vector>

// Cells (doubles) of all spectra of one run together beyond which the run is
// refused: 100 million cells, 800 MB.
constexpr double maxSpectrumCells = 1e8;

enum class TSpectrumLayout {
  PerPoolAndPair,   // one 1D spectrum per pool and one 2D spectrum per pair
  Pooled,           // one spectrum of all sampled genes
  Multidimensional  // one spectrum over all pools
};

// Sample size of every SFS pool from the sample size and the pool number of
// each deme (-1: no pool); pools without genes count 0.
std::vector<int> sfsPoolSizesOf(int numDemes, const int* sampleSizes, const int* pools);

// Cells of one spectrum set of that layout for pools of these sizes, in
// floating point so that no size overflows.
double spectrumSetCells(TSpectrumLayout layout, std::vector<int> const& poolSizes);

// Empty when `numSets` spectrum sets of the layout fit within
// maxSpectrumCells; otherwise the refusal, naming the pools and `option`,
// the option that asks for the spectra.
std::string spectrumSizeRefusal(TSpectrumLayout layout, std::vector<int> const& poolSizes,
                                int numSets, std::string const& option);

#endif
