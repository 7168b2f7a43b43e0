// A request to stop the run, made by SIGTERM (a scheduler's time limit),
// SIGINT (Ctrl-C) or SIGHUP (the terminal or the ssh session closed).
//
// The signal handler only notes the signal; the loops of the program look at
// the note at their safe points (between data sets, between the chromosomes
// and the trees of a batch, between the simulations of a spectrum batch,
// between likelihood evaluations, every 2^16 steps of the event loop of a
// genealogy and of a replay, every 2^16 pairs of the four-gamete test,
// before every DNA site placed and every 2^16 nodes or tips the placement
// visits, between bootstrap replicates) and end their work there, so that the run
// removes what it has not finished; then the process ends by the signal
// itself (`endByStopSignal`), so that its parent sees it killed by the
// signal, as a shell needs to stop a loop around the program at Ctrl-C. A
// second stop signal, of any of the three kinds, ends the process at once
// (by that signal's default action). A stop signal that the process was
// started with ignored (SIGHUP under `nohup`, SIGINT in a background job of
// a shell) stays ignored; one that it was started with blocked (a job
// runner's thread mask) is unblocked, since a blocked stop would never
// come. The handler is installed with SA_RESTART: a write or a read that
// waits when the signal comes resumes.
//
// SIGPIPE (a reader of a pipe that went away) and SIGXFSZ (a file-size
// limit) are ignored: the write that met them fails with EPIPE or EFBIG and
// is reported like any other failed write.
#ifndef BRM_CORE_RUNSTOP_H
#define BRM_CORE_RUNSTOP_H

#include <algorithm>
#include <cstddef>
#include <new>
#include <string>

// Installs the handler of SIGTERM, SIGINT and SIGHUP, each unless it is
// ignored when the process starts, unblocks the signals it handles in the
// calling thread (before any other thread exists, so that every thread of
// the run inherits the mask), and ignores SIGPIPE and SIGXFSZ (once per
// process).
void installStopHandlers();

// Whether a stop was requested; cheap enough for the loop of every tree.
bool stopRequested();

// The signal that asked for the stop (0: none).
int stopSignal();
// "signal 15 (SIGTERM)", "signal 2 (SIGINT)", "signal 1 (SIGHUP)": the stop
// signal in messages.
std::string stopSignalText();

// Status a shell gives a process ended by the stop signal: 128 + its
// number (143, 130, 129).
int stopExitStatus();

// The end of a stopped run, after its clean-up: the console streams are
// flushed, the signal gets its default action back and is raised again, so
// that the process ends killed by it. Should the signal not end it (a
// debugger that keeps it), the process exits with stopExitStatus().
[[noreturn]] void endByStopSignal();

// A block of n zeroed elements of a trivial type, made with new[] (released
// with delete[]), zeroed in runs of 2^20 elements with a look at the stop
// between them: hundreds of megabytes take seconds to touch. Null, nothing
// kept, when a stop came first (`stopped` set) or when the memory is short.
template <class T>
T* newZeroedBlockUnlessStopped(size_t n, bool& stopped) {
  stopped = false;
  T* block = new (std::nothrow) T[n];
  if (block == nullptr) return nullptr;
  constexpr size_t kRun = size_t(1) << 20;
  for (size_t done = 0; done < n; done += kRun) {
    if (done > 0 && stopRequested()) {
      stopped = true;
      delete[] block;
      return nullptr;
    }
    std::fill(block + done, block + std::min(n, done + kRun), T());
  }
  return block;
}

// Notes a stop as the first signal does (tests), and forgets it.
void requestStop(int signalNumber);
void clearStopRequest();

#endif
