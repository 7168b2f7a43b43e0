// The files that a run writes piece by piece (one data set, replicate,
// block or iteration at a time) and that a later write of the run adds to.
// The run's first write to such a file starts it empty, and the later writes
// of the same run add to it, so that nothing an earlier run left in the same
// folder stays inside a file of this run. One object per run decides, for
// every writer, whether an open truncates or appends; it knows only the
// files that a later write can add to: those of the data-set loop under way,
// and the few that gather the rows of every iteration.
#ifndef BRM_CORE_RUNFILES_H
#define BRM_CORE_RUNFILES_H

#include <cstddef>
#include <ios>
#include <mutex>
#include <set>
#include <string>

// What a write makes of its file.
enum class TRunWrite {
  Whole,            // the file is written whole by this write: truncated, not kept
  Start,            // truncated; later writes of the loop add to it
  Add,              // adds to what the loop wrote; the first write of the run starts it
  StartAcrossLoops, // truncated; later writes of any loop of the run add to it
  AddAcrossLoops,   // adds to what the run wrote, in any loop (every iteration's rows)
};

class TRunFiles {
 public:
  // The mode of a write to `path` (relative to the current directory, or
  // absolute): `mode` | trunc or `mode` | app.
  std::ios::openmode openMode(std::string const& path, TRunWrite write,
                              std::ios::openmode mode = std::ios::out);
  // Whether the run started the file and a later write adds to it.
  bool holds(std::string const& path) const;
  // The data-set loop (or the iteration) ended: its files take no more
  // writes.
  void endLoop();
  // A new run: no file is known.
  void clear();
  // The files known (the loop's and those across loops).
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> loopFiles_;
  std::set<std::string> runFiles_;
};

// The object of the run under way.
TRunFiles& runFiles();

#endif  // BRM_CORE_RUNFILES_H
