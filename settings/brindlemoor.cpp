// Program entry of brindlemoor.
//
// main sets the floating-point mode of the process and runs the program
// (settings/entry.h): the command line or the run file, the seed and the
// generators, the loop of iterations and the shut-down. SIGTERM, SIGINT and
// SIGHUP stop the run at its next safe point (core/runStop.h); once the run
// has cleaned up, the process ends by the signal that stopped it.
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "core/runStop.h"
#include "settings/entry.h"

int main(int argc, char** argv) {
#if defined(__SSE__) || defined(__x86_64__)
  // Flush-to-zero (bit 15) and denormals-are-zero (bit 6) for the whole
  // process.
  _mm_setcsr(_mm_getcsr() | 0x8040u);
#endif
  // SIGTERM, SIGINT and SIGHUP stop the run at its next safe point.
  installStopHandlers();
  const int status = runProgram(argc, argv);
  // Every file of the run is closed and its folder lock released: a stop
  // that came, even after the last safe point, ends the process by its
  // signal, which is how the shell and a scheduler learn that it was
  // stopped.
  if (stopRequested()) endByStopSignal();
  return status;
}
