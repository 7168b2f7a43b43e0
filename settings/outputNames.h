// Output file names of an iteration, the output directory and the settings
// echo file.
#ifndef BRM_SETTINGS_OUTPUTNAMES_H
#define BRM_SETTINGS_OUTPUTNAMES_H

#include <fstream>

#include "core/cstring.h"
#include "core/outputFile.h"

class TSimSettings;

// The settings echo file (".simparam") of the current iteration. Opened by
// every read of a parameter file from disk, left open for the program entry's
// own lines until the next read from disk.
extern TOutputFile KorSimulConditions;

// Builds every output name of iteration `run` (0-based) from the parameter
// file name into `s` and TSimSettings::workingDirectory, and creates the
// output directory. Returns 1, or 0 with a message on the error stream when
// the file name gives no usable directory name, or when the output
// directory cannot be made (a file of that name is in the way, or the
// directory cannot be created).
int buildOutputNames(TSimSettings& s, const my_string& fileName, int run);

// Opens the echo file on the iteration's simparam name (closing the previous
// one, with its checks) and writes its heading. Returns false with a message
// when the file cannot be opened.
bool openSettingsEcho(const TSimSettings& s);

#endif
