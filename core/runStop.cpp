#include "core/runStop.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

// Written by the handler, read by every thread: a lock-free atomic is safe
// in a signal handler and between threads.
std::atomic<int> g_stopSignal(0);
static_assert(std::atomic<int>::is_always_lock_free, "the stop note is lock-free");

void setDisposition(int signalNumber, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // SA_RESTART: a write or read that the signal interrupts resumes instead
  // of failing with EINTR. The C library does not retry an interrupted write
  // of a stream (it drops the buffered text and marks the stream failed),
  // so without it a stop during a console write that waits (a full pipe, a
  // paused terminal) would lose lines and fail the console. The only wait
  // that must end at a stop, the opening of a named pipe without a writer,
  // waits in poll(), which a signal always interrupts (core/public.cpp).
  action.sa_flags = SA_RESTART;
  sigaction(signalNumber, &action, nullptr);
}

// Whether the process was started with the signal ignored: `nohup` ignores
// SIGHUP, a shell ignores SIGINT in its background jobs. That choice of the
// starter is kept.
bool inheritedAsIgnored(int signalNumber) {
  struct sigaction current {};
  if (sigaction(signalNumber, nullptr, &current) != 0) return false;
  return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
}

// The first stop signal is noted; any later one, whatever its kind, takes
// its default action, so that a run that does not stop soon enough (or
// whose clean-up takes too long) can still be ended at once. The signal is
// blocked while its handler runs: raised here, it ends the process as soon
// as the handler returns. sigaction and raise are async-signal-safe.
extern "C" void noteStopSignal(int signalNumber) {
  int none = 0;
  if (g_stopSignal.compare_exchange_strong(none, signalNumber, std::memory_order_relaxed))
    return;
  setDisposition(signalNumber, SIG_DFL);
  raise(signalNumber);
}

// Unblocks one signal in the calling thread.
void unblockSignal(int signalNumber) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signalNumber);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

void installStopHandlers() {
  for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
    if (inheritedAsIgnored(signalNumber)) continue;
    setDisposition(signalNumber, noteStopSignal);
    unblockSignal(signalNumber);
  }
  setDisposition(SIGPIPE, SIG_IGN);
  setDisposition(SIGXFSZ, SIG_IGN);
}

bool stopRequested() { return g_stopSignal.load(std::memory_order_relaxed) != 0; }

int stopSignal() { return g_stopSignal.load(std::memory_order_relaxed); }

std::string stopSignalText() {
  const int sig = stopSignal();
  const char* name = sig == SIGTERM  ? " (SIGTERM)"
                     : sig == SIGINT ? " (SIGINT)"
                     : sig == SIGHUP ? " (SIGHUP)"
                                     : "";
  return "signal " + std::to_string(sig) + name;
}

int stopExitStatus() { return 128 + stopSignal(); }

void endByStopSignal() {
  const int sig = stopSignal();
  // The raised signal ends the process without the flushes of exit().
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  if (sig > 0) {
    setDisposition(sig, SIG_DFL);
    unblockSignal(sig);
    raise(sig);
  }
  _exit(stopExitStatus());
}

void requestStop(int signalNumber) {
  g_stopSignal.store(signalNumber, std::memory_order_relaxed);
}

void clearStopRequest() { g_stopSignal.store(0, std::memory_order_relaxed); }
