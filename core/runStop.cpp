#include "core/runStop.h"

#include <signal.h>

#include <atomic>
#include <string>

namespace {

// Written by the handler, read by every thread: a lock-free atomic is safe
// in a signal handler and between threads.
std::atomic<int> g_stopSignal(0);
static_assert(std::atomic<int>::is_always_lock_free, "the stop note is lock-free");

extern "C" void noteStopSignal(int signalNumber) {
  g_stopSignal.store(signalNumber, std::memory_order_relaxed);
}

void installStopHandler(int signalNumber) {
  struct sigaction action {};
  action.sa_handler = noteStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a call that waits (the opening of a named pipe without
  // a writer) returns, so that the run can stop; the stream and read
  // functions of the program resume a write or read that was interrupted.
  // The second signal takes the default action, so that a run that does
  // not stop soon enough can still be ended.
  action.sa_flags = SA_RESETHAND;
  sigaction(signalNumber, &action, nullptr);
}

}  // namespace

void installStopHandlers() {
  installStopHandler(SIGTERM);
  installStopHandler(SIGINT);
}

bool stopRequested() { return g_stopSignal.load(std::memory_order_relaxed) != 0; }

int stopSignal() { return g_stopSignal.load(std::memory_order_relaxed); }

std::string stopSignalText() {
  const int sig = stopSignal();
  const char* name = sig == SIGTERM ? " (SIGTERM)" : sig == SIGINT ? " (SIGINT)" : "";
  return "signal " + std::to_string(sig) + name;
}

int stopExitStatus() { return 128 + stopSignal(); }

void requestStop(int signalNumber) { noteStopSignal(signalNumber); }

void clearStopRequest() { g_stopSignal.store(0, std::memory_order_relaxed); }
