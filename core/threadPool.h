// The program's threads for its batches: a pool of worker threads that
// sleep on a condition variable between jobs, so that threads without work
// leave the processors to those that have some, on a busy machine too.
//
// A job runs body(item) for the items 0 to n - 1 on a team of threads, the
// calling thread one of them, and returns once every item is done. The
// workers are started when a job first needs them and serve every later
// job of the process.
//
// Waiting threads sleep at once. A user who sets OMP_WAIT_POLICY=active
// or GOMP_SPINCOUNT (a number of turns, or "infinite") has the waiters
// spin that long first, as these names say for OpenMP threads; -c 0 takes
// OMP_NUM_THREADS when it is set, else the processors the process may run
// on. The workers are joined when the process ends normally.
#ifndef BRM_CORE_THREADPOOL_H
#define BRM_CORE_THREADPOOL_H

#include <cstdint>
#include <functional>

// How the items of a job are dealt to the T threads of its team.
enum class TItemOrder {
  Blocks,  // contiguous blocks, the first n mod T threads one item more
  Cyclic,  // thread t takes items t, t + T, t + 2T, ...
  Dynamic  // each thread takes the next item left when it is free
};

// Runs body(item) for every item of 0 to n - 1 on `threads` threads (at most
// n; the calling thread is one of them) and returns when all are done. With
// one thread, one item, from inside a job, or when no thread can be
// started, the items run in order on the calling thread, as plain calls.
// Every item runs, whatever another item throws, the items after it on the
// same thread included; the first exception caught (in time: on one thread,
// that of the lowest item) is thrown again here, on the calling thread,
// once every item is done. A failure on a worker so reaches the caller,
// which reports it once, as it would on its own thread.
void runOnThreads(int threads, int n, TItemOrder order, std::function<void(int)> const& body);

// True on a thread while it runs items of a job on a team of threads (the
// calling thread too); false for items run in order as plain calls.
bool insideThreadJob();

// The threads of a team for `items` items when -c asks for `asked`: that
// many, or with 0 defaultThreadCount(); no more than there are items, since
// a thread without an item only waits; at least 1. Every team of the
// program is sized here.
int teamSize(int asked, int items);

// The threads of -c 0: OMP_NUM_THREADS when it holds a positive number (its
// first, when it is a list), else the processors the process may run on;
// at least 1.
int defaultThreadCount();
// The same from a given value of OMP_NUM_THREADS (null: unset) and count of
// processors.
int defaultThreadCount(char const* ompNumThreads, int processors);

// Turns a waiting thread spins before it sleeps, from the environment
// (OMP_WAIT_POLICY, GOMP_SPINCOUNT); 0 when neither asks for spinning.
uint64_t waitSpinTurns(char const* waitPolicy, char const* spinCount);

#endif
