// Program entry of brindlemoor.
//
// main sets the wait policy of the OpenMP threads and the floating-point
// mode of the process and runs the program (settings/entry.h): the command
// line or the run file, the seed and the generators, the loop of iterations
// and the shut-down. SIGTERM and SIGINT stop the run at its next safe point
// (core/runStop.h).
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include <unistd.h>

#include <cstdlib>

#include "core/runStop.h"
#include "settings/entry.h"

namespace {

// Threads of the OpenMP team that have no batch left, and the whole team
// between two data sets, wait for work. By default the runtime keeps them
// spinning for some milliseconds each time, which on a busy machine takes
// the processors from the threads that still work and makes a run on many
// threads slower than on one. Sleeping waiters cost only a wake-up at the
// next parallel region.
//
// The runtime reads its wait policy once, when it is loaded, before main;
// and the environment cannot be changed before that: the C library sets it
// up after the executable's pre-initialisers. So, unless the user chose a
// policy or a spin count, the program starts itself again, once, with
// OMP_WAIT_POLICY=passive (the same process, arguments and limits). Where
// it cannot (no /proc), the run goes on with the runtime's policy.
void preferSleepingOpenMPThreads(char** argv) {
  if (argv == nullptr || argv[0] == nullptr) return;
  if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr) return;
  if (setenv("OMP_WAIT_POLICY", "passive", 0) != 0) return;
  execv("/proc/self/exe", argv);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 0) preferSleepingOpenMPThreads(argv);
#if defined(__SSE__) || defined(__x86_64__)
  // Flush-to-zero (bit 15) and denormals-are-zero (bit 6) for the whole
  // process.
  _mm_setcsr(_mm_getcsr() | 0x8040u);
#endif
  // SIGTERM and SIGINT stop the run at its next safe point.
  installStopHandlers();
  return runProgram(argc, argv);
}
