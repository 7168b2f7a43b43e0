// Shared pieces of the fuzz targets: every input runs the program in-process
// in one private working directory, with the run-wide settings back at their
// defaults, and the directory is emptied afterwards.
#ifndef BRM_FUZZ_FUZZRUN_H
#define BRM_FUZZ_FUZZRUN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "settings/entry.h"

namespace brmfuzz {

// Creates the working directory (once, removed when the process exits) and
// moves into it.
void enterWorkDir();

// Removes everything the last input left in the working directory.
void clearWorkDir();

// Writes a file of the working directory.
void writeFile(std::string const& name, std::string const& text);

// Runs the program on these arguments (the program name is added) with the
// given work of the data type; returns the exit status.
int runWith(std::vector<std::string> args, TWorkOfDataType work);

// Work of the data type that does nothing: the readers and the model are
// the target, not the simulation.
TIterationEnd noWork(TEntryState& state);

// The input split at every NUL byte, at most `parts` pieces (the last takes
// the rest).
std::vector<std::string> splitAtNul(uint8_t const* data, size_t size, size_t parts);

}  // namespace brmfuzz

#endif
