// Files that a run writes piece by piece (one data set, replicate, block or
// iteration at a time). The run's first write to such a file starts it
// empty, and the later writes of the same run add to it, so that nothing an
// earlier run left in the same folder stays inside a file of this run.
#ifndef BRM_CORE_RUNFILES_H
#define BRM_CORE_RUNFILES_H

#include <ios>
#include <string>

// Whether this is the run's first write to the file at `path` (relative to
// the current directory, or absolute); from now on the file counts as
// written by the run.
bool firstWriteOfRun(std::string const& path);

// The mode of a write to `path` that adds to the run's earlier writes
// (`mode` | app), or that starts the file empty (`mode` | trunc) at the
// run's first write to it.
std::ios::openmode runAppendMode(std::string const& path,
                                 std::ios::openmode mode = std::ios::out);

// A new run starts: no file counts as written.
void forgetFilesOfRun();

#endif  // BRM_CORE_RUNFILES_H
