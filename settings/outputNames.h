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

// The output directory of a run (the parameter or template file name
// without its extension and folder), created when missing and locked for
// this process: a second run writing into the same directory at the same
// time is refused, with a message naming it. The lock is an flock on the
// directory, which the kernel releases when the process ends, however it
// ends; no file is left behind. Locking a directory this process already
// holds succeeds. False after the message. A directory newly locked loses
// the leftovers of a killed run and the estimation results of an earlier
// run (best likelihoods, parameter values, maximum-likelihood parameter
// file, rescaling factor, Brent likelihoods).
bool lockOutputDirectory(const my_string& fileName);
// Whether the output directory of that file name is already there (a
// directory, not a link to one).
bool outputDirectoryExists(const my_string& fileName);
// Releases every lock this process holds (end of a run).
void releaseOutputDirectoryLocks();

// Opens the echo file on the iteration's simparam name (closing the previous
// one, with its checks) and writes its heading. Returns false with a message
// when the file cannot be opened.
bool openSettingsEcho(const TSimSettings& s);

#endif
