#include "core/threadPool.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

thread_local bool g_insideJob = false;

// Marks the thread as running items of a job while it lives.
struct TInsideJob {
  bool before;
  TInsideJob() : before(g_insideJob) { g_insideJob = true; }
  ~TInsideJob() { g_insideJob = before; }
  TInsideJob(TInsideJob const&) = delete;
  TInsideJob& operator=(TInsideJob const&) = delete;
};

inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

// The items of thread t of a team of T: a contiguous block, or every T-th
// item from t, or the next item left.
void runShare(int t, int T, int n, TItemOrder order, std::atomic<int>& next,
              std::function<void(int)> const& body) {
  switch (order) {
    case TItemOrder::Blocks: {
      const int q = n / T, r = n % T;
      const int first = t * q + (t < r ? t : r);
      const int last = first + q + (t < r ? 1 : 0);
      for (int i = first; i < last; ++i) body(i);
      break;
    }
    case TItemOrder::Cyclic:
      for (int i = t; i < n; i += T) body(i);
      break;
    case TItemOrder::Dynamic:
      for (int i = next.fetch_add(1); i < n; i = next.fetch_add(1)) body(i);
      break;
  }
}

class TThreadPool {
 public:
  static TThreadPool& instance() {
    // Never destroyed: the workers sleep until the process ends, whichever
    // thread ends it.
    static TThreadPool* pool = new TThreadPool();
    return *pool;
  }

  // False, nothing run, when no worker can be started.
  bool run(int team, int n, TItemOrder order, std::function<void(int)> const& body) {
    std::lock_guard<std::mutex> oneJobAtATime(jobMutex_);
    team = startWorkers(team);
    if (team <= 1) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      body_ = &body;
      n_ = n;
      order_ = order;
      team_ = team;
      next_.store(0, std::memory_order_relaxed);
      remaining_.store(team - 1, std::memory_order_relaxed);
      error_ = nullptr;
      generation_.store(generation_.load(std::memory_order_relaxed) + 1,
                        std::memory_order_release);
    }
    wake_.notify_all();
    runItems(0, team, n, order, body);
    waitUntil([this] { return remaining_.load(std::memory_order_acquire) == 0; }, done_);
    std::exception_ptr error;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      error = error_;
      error_ = nullptr;
      body_ = nullptr;
    }
    if (error) std::rethrow_exception(error);
    return true;
  }

 private:
  TThreadPool()
      : spinTurns_(waitSpinTurns(std::getenv("OMP_WAIT_POLICY"), std::getenv("GOMP_SPINCOUNT"))) {}

  // Workers enough for a team of `team` threads; the team that can be had
  // when no more threads can be started.
  int startWorkers(int team) {
    while (static_cast<int>(workers_.size()) < team - 1) {
      const int index = static_cast<int>(workers_.size()) + 1;
      try {
        workers_.emplace_back([this, index] { serve(index); });
      } catch (std::system_error const&) {
        break;
      }
    }
    const int available = static_cast<int>(workers_.size()) + 1;
    return team < available ? team : available;
  }

  // Thread t's items; the first exception is kept for the caller.
  void runItems(int t, int team, int n, TItemOrder order, std::function<void(int)> const& body) {
    TInsideJob inside;
    try {
      runShare(t, team, n, order, next_, body);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = std::current_exception();
    }
  }

  // Spins the turns asked for, then sleeps on `cv` until `ready` holds.
  template <class Ready>
  void waitUntil(Ready ready, std::condition_variable& cv) {
    for (uint64_t turn = 0; turn < spinTurns_ && !ready(); ++turn) spinPause();
    if (ready()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    cv.wait(lock, ready);
  }

  void serve(int index) {
    uint64_t seen = 0;
    for (;;) {
      waitUntil([this, seen] { return generation_.load(std::memory_order_acquire) != seen; },
                wake_);
      std::function<void(int)> const* body;
      int n, team;
      TItemOrder order;
      {
        // The job as posted: a worker that wakes late sees the latest one.
        std::lock_guard<std::mutex> lock(mutex_);
        seen = generation_.load(std::memory_order_relaxed);
        body = body_;
        n = n_;
        team = team_;
        order = order_;
      }
      if (index >= team || body == nullptr) continue;
      runItems(index, team, n, order, *body);
      if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard<std::mutex> lock(mutex_);
        done_.notify_one();
      }
    }
  }

  const uint64_t spinTurns_;
  std::mutex jobMutex_;  // callers from several threads take turns
  std::mutex mutex_;     // the job's fields, the sleeping and the waking
  std::condition_variable wake_, done_;
  std::vector<std::thread> workers_;
  std::atomic<uint64_t> generation_{0};
  std::function<void(int)> const* body_ = nullptr;
  int n_ = 0, team_ = 1;
  TItemOrder order_ = TItemOrder::Blocks;
  std::atomic<int> next_{0};
  std::atomic<int> remaining_{0};
  std::exception_ptr error_;
};

// A spin count as GOMP_SPINCOUNT gives it: a number with an optional k, M,
// G or T suffix, or "infinite"/"infinity"; false when it is none of these.
bool parseSpinCount(char const* text, uint64_t& turns) {
  std::string s(text);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  if (s == "infinite" || s == "infinity") {
    turns = UINT64_MAX;
    return true;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(s.c_str(), &end, 10);
  if (end == s.c_str() || errno != 0 || (!s.empty() && s[0] == '-')) return false;
  uint64_t scale = 1;
  const std::string suffix(end);
  if (suffix == "k")
    scale = 1000ULL;
  else if (suffix == "m")
    scale = 1000000ULL;
  else if (suffix == "g")
    scale = 1000000000ULL;
  else if (suffix == "t")
    scale = 1000000000000ULL;
  else if (!suffix.empty())
    return false;
  turns = v > UINT64_MAX / scale ? UINT64_MAX : v * scale;
  return true;
}

bool sameWord(char const* text, char const* word) {
  if (text == nullptr) return false;
  std::string s(text);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s == word;
}

}  // namespace

uint64_t waitSpinTurns(char const* waitPolicy, char const* spinCount) {
  if (sameWord(waitPolicy, "passive")) return 0;
  uint64_t turns = 0;
  if (spinCount != nullptr && parseSpinCount(spinCount, turns)) return turns;
  // Active waiters with no count of their own spin as good as for ever.
  if (sameWord(waitPolicy, "active")) return 30000000000ULL;
  return 0;
}

void runOnThreads(int threads, int n, TItemOrder order, std::function<void(int)> const& body) {
  if (n <= 0) return;
  if (threads > n) threads = n;
  if (threads > 1 && !g_insideJob && TThreadPool::instance().run(threads, n, order, body)) return;
  for (int i = 0; i < n; ++i) body(i);
}

bool insideThreadJob() { return g_insideJob; }

int defaultThreadCount() {
  int t = 1;
#ifdef _OPENMP
  t = omp_get_max_threads();
#else
  t = static_cast<int>(std::thread::hardware_concurrency());
#endif
  return t < 1 ? 1 : t;
}
