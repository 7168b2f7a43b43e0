#include "core/threadPool.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sched.h>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>  // _mm_pause, without the parse of every vector extension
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

// body(i), with what it throws handed to `keep` instead of ending the
// thread's share of the job.
template <class Keep>
void runItem(std::function<void(int)> const& body, int i, Keep& keep) {
  try {
    body(i);
  } catch (...) {
    keep(std::current_exception());
  }
}

// The items of thread t of a team of T: a contiguous block, or every T-th
// item from t, or the next item left. Each runs whatever the others threw.
template <class Keep>
void runShare(int t, int T, int n, TItemOrder order, std::atomic<int>& next,
              std::function<void(int)> const& body, Keep& keep) {
  switch (order) {
    case TItemOrder::Blocks: {
      const int q = n / T, r = n % T;
      const int first = t * q + (t < r ? t : r);
      const int last = first + q + (t < r ? 1 : 0);
      for (int i = first; i < last; ++i) runItem(body, i, keep);
      break;
    }
    case TItemOrder::Cyclic:
      for (int i = t; i < n; i += T) runItem(body, i, keep);
      break;
    case TItemOrder::Dynamic:
      for (int i = next.fetch_add(1); i < n; i = next.fetch_add(1)) runItem(body, i, keep);
      break;
  }
}

class TThreadPool {
 public:
  static TThreadPool& instance() {
    // Destroyed at the normal end of the process, which joins the workers.
    static TThreadPool pool;
    return pool;
  }

  // The workers leave their wait and end; they are joined, so that nothing
  // of theirs outlives the process's own end. A worker that ends the process
  // itself is let go instead of joined (it cannot join itself).
  ~TThreadPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_.store(true, std::memory_order_release);
    }
    wake_.notify_all();
    for (std::thread& w : workers_) {
      if (w.get_id() == std::this_thread::get_id())
        w.detach();
      else if (w.joinable())
        w.join();
    }
  }
  TThreadPool(TThreadPool const&) = delete;
  TThreadPool& operator=(TThreadPool const&) = delete;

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

  // Thread t's items; the first exception of the job is kept for the caller.
  void runItems(int t, int team, int n, TItemOrder order, std::function<void(int)> const& body) {
    TInsideJob inside;
    auto keep = [this](std::exception_ptr e) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = std::move(e);
    };
    runShare(t, team, n, order, next_, body, keep);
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
      waitUntil(
          [this, seen] {
            return generation_.load(std::memory_order_acquire) != seen ||
                   stopping_.load(std::memory_order_acquire);
          },
          wake_);
      if (stopping_.load(std::memory_order_acquire)) return;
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
  std::atomic<bool> stopping_{false};  // the process ends: workers leave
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
  std::exception_ptr first;
  auto keep = [&first](std::exception_ptr e) {
    if (!first) first = std::move(e);
  };
  for (int i = 0; i < n; ++i) runItem(body, i, keep);
  if (first) std::rethrow_exception(first);
}

bool insideThreadJob() { return g_insideJob; }

int teamSize(int asked, int items) {
  int t = asked == 0 ? defaultThreadCount() : asked;
  if (t > items) t = items;
  return t < 1 ? 1 : t;
}

namespace {

// The processors this process may run on (its affinity mask, as taskset or
// a container's cpuset leave it), else those of the machine.
int processorsOfProcess() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  return static_cast<int>(std::thread::hardware_concurrency());
}

// The first number of OMP_NUM_THREADS ("8", " 8 ", "8,2"); 0 when it is not
// a positive decimal number.
int firstThreadCount(char const* text) {
  if (text == nullptr) return 0;
  char const* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
  long long v = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    v = v * 10 + (*p - '0');
    if (v > INT_MAX) return 0;
  }
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p != '\0' && *p != ',') return 0;
  return static_cast<int>(v);
}

}  // namespace

int defaultThreadCount(char const* ompNumThreads, int processors) {
  const int asked = firstThreadCount(ompNumThreads);
  if (asked > 0) return asked;
  return processors < 1 ? 1 : processors;
}

int defaultThreadCount() {
  return defaultThreadCount(std::getenv("OMP_NUM_THREADS"), processorsOfProcess());
}
