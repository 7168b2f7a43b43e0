#include "core/threadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Dealt {
  std::vector<int> runs;                // times each item ran
  std::vector<std::thread::id> thread;  // the thread that ran it
};

Dealt runJob(int threads, int n, TItemOrder order) {
  Dealt d;
  d.runs.assign(static_cast<size_t>(n), 0);
  d.thread.resize(static_cast<size_t>(n));
  std::vector<std::atomic<int>> counts(static_cast<size_t>(n));
  runOnThreads(threads, n, order, [&](int i) {
    counts[static_cast<size_t>(i)].fetch_add(1);
    d.thread[static_cast<size_t>(i)] = std::this_thread::get_id();
    // Long enough for the other threads of the team to take their items.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  for (int i = 0; i < n; ++i) d.runs[static_cast<size_t>(i)] = counts[static_cast<size_t>(i)];
  return d;
}

TEST(ThreadPool, EveryItemRunsOnceWhateverTheOrderAndTeam) {
  for (TItemOrder order : {TItemOrder::Blocks, TItemOrder::Cyclic, TItemOrder::Dynamic})
    for (int threads : {1, 2, 3, 8})
      for (int n : {0, 1, 5, 12, 40}) {
        const Dealt d = runJob(threads, n, order);
        for (int i = 0; i < n; ++i)
          EXPECT_EQ(d.runs[static_cast<size_t>(i)], 1)
              << "item " << i << " of " << n << " on " << threads << " threads";
      }
}

// 12 items on 8 threads: blocks of 2, 2, 2, 2, 1, 1, 1, 1 in thread order;
// cyclic items t and t + 8 on one thread; the calling thread takes the first.
TEST(ThreadPool, BlocksAndCyclicOrdersDealTheItemsAsTheySay) {
  const std::thread::id caller = std::this_thread::get_id();
  const Dealt blocks = runJob(8, 12, TItemOrder::Blocks);
  EXPECT_EQ(blocks.thread[0], caller);
  EXPECT_EQ(blocks.thread[0], blocks.thread[1]);
  for (int first : {2, 4, 6}) EXPECT_EQ(blocks.thread[first], blocks.thread[first + 1]);
  std::map<std::thread::id, int> perThread;
  for (auto const& id : blocks.thread) ++perThread[id];
  EXPECT_EQ(perThread.size(), 8u);

  const Dealt cyclic = runJob(8, 12, TItemOrder::Cyclic);
  EXPECT_EQ(cyclic.thread[0], caller);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(cyclic.thread[t], cyclic.thread[t + 8]);
  for (int t = 1; t < 8; ++t) EXPECT_NE(cyclic.thread[t], cyclic.thread[0]);
}

TEST(ThreadPool, OneThreadRunsTheItemsInOrderAsPlainCalls) {
  std::vector<int> seen;
  bool inside = true;
  runOnThreads(1, 5, TItemOrder::Dynamic, [&](int i) {
    seen.push_back(i);
    inside = inside && insideThreadJob();
  });
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(inside);
  EXPECT_FALSE(insideThreadJob());
}

TEST(ThreadPool, AJobInsideAJobRunsOnItsThreadInOrder) {
  std::atomic<int> total(0);
  std::atomic<bool> allInside(true);
  runOnThreads(4, 4, TItemOrder::Blocks, [&](int) {
    const std::thread::id here = std::this_thread::get_id();
    std::atomic<bool> sameThread(true);
    runOnThreads(4, 3, TItemOrder::Blocks, [&](int) {
      if (std::this_thread::get_id() != here) sameThread = false;
      total.fetch_add(1);
    });
    if (!sameThread || !insideThreadJob()) allInside = false;
  });
  EXPECT_EQ(total.load(), 12);
  EXPECT_TRUE(allInside.load());
  EXPECT_FALSE(insideThreadJob());
}

// An item that throws ends neither its thread's share nor the job: every
// item runs (those after it in the same block too), and the first exception
// reaches the caller once all are done; on one thread, that of the lowest
// item. With 4 threads and 8 items, item 4 opens the third block and item
// 5 runs after it on the same thread; item 7 ends the last block.
TEST(ThreadPool, EveryItemRunsWhenItemsThrowAndTheCallerGetsTheFirst) {
  struct Case {
    int threads;
    TItemOrder order;
    std::vector<int> throwing;
  };
  const Case cases[] = {
      {4, TItemOrder::Blocks, {4}},     {1, TItemOrder::Blocks, {4}},
      {4, TItemOrder::Cyclic, {4}},     {4, TItemOrder::Dynamic, {4}},
      {4, TItemOrder::Blocks, {7}},     {4, TItemOrder::Blocks, {0, 1, 4, 5}},
      {1, TItemOrder::Dynamic, {2, 6}}, {8, TItemOrder::Blocks, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (Case const& c : cases) {
    std::vector<std::atomic<int>> runs(8);
    std::string caught;
    try {
      runOnThreads(c.threads, 8, c.order, [&](int i) {
        runs[static_cast<size_t>(i)].fetch_add(1);
        for (int t : c.throwing)
          if (t == i) throw std::runtime_error("item " + std::to_string(i));
      });
    } catch (std::runtime_error const& e) {
      caught = e.what();
    }
    const std::string where = std::to_string(c.throwing.size()) + " throwing, first " +
                              std::to_string(c.throwing[0]) + ", on " + std::to_string(c.threads) +
                              " threads";
    for (int i = 0; i < 8; ++i) EXPECT_EQ(runs[static_cast<size_t>(i)].load(), 1) << where;
    ASSERT_FALSE(caught.empty()) << where;
    bool thrownByAnItem = false;
    for (int t : c.throwing)
      thrownByAnItem = thrownByAnItem || caught == "item " + std::to_string(t);
    EXPECT_TRUE(thrownByAnItem) << caught << ", " << where;
    if (c.threads == 1) {
      EXPECT_EQ(caught, "item " + std::to_string(c.throwing[0])) << where;
    }
  }
  // The pool serves the next job as before.
  std::atomic<int> next(0);
  runOnThreads(4, 8, TItemOrder::Dynamic, [&](int) { next.fetch_add(1); });
  EXPECT_EQ(next.load(), 8);
}

// Every team is sized by one rule: the -c value, or the default threads for
// -c 0; never more threads than items, never fewer than one.
TEST(ThreadPool, TeamSizeIsTheAskedThreadsBoundedByTheItems) {
  const int d = defaultThreadCount();
  struct Case {
    int asked, items, team;
  };
  const Case cases[] = {
      {1, 12, 1},
      {8, 12, 8},
      {8, 4, 4},
      {8, 1, 1},
      {8, 0, 1},
      {3, 100, 3},
      {0, 100, d < 100 ? d : 100},
      {0, 1, 1},
  };
  for (Case const& c : cases)
    EXPECT_EQ(teamSize(c.asked, c.items), c.team)
        << "-c " << c.asked << ", " << c.items << " items";
}

// -c 0 takes OMP_NUM_THREADS as OpenMP programs read it (its first number),
// else the processors.
TEST(ThreadPool, DefaultThreadsComeFromOmpNumThreadsElseTheProcessors) {
  struct Case {
    const char* env;
    int processors, threads;
  };
  const Case cases[] = {
      {nullptr, 6, 6},       {"3", 6, 3},     {" 12 ", 6, 12}, {"4,2", 6, 4}, {"4, 2", 6, 4},
      {"0", 6, 6},           {"-2", 6, 6},    {"abc", 6, 6},   {"2x", 6, 6},  {"", 6, 6},
      {"99999999999", 6, 6}, {nullptr, 0, 1}, {"1", 64, 1},
  };
  for (Case const& c : cases)
    EXPECT_EQ(defaultThreadCount(c.env, c.processors), c.threads)
        << (c.env ? c.env : "(unset)") << " with " << c.processors << " processors";
  EXPECT_GE(defaultThreadCount(), 1);
}

// Many short jobs in a row, with teams of changing size: every job waits for
// all of its items, none is lost or run twice.
TEST(ThreadPool, ManyShortJobsOfChangingTeamsLoseNoItem) {
  std::vector<int> counts(16, 0);
  for (int job = 0; job < 2000; ++job) {
    const int threads = 1 + job % 8;
    const int n = 1 + job % 16;
    std::vector<std::atomic<int>> c(static_cast<size_t>(n));
    runOnThreads(threads, n, static_cast<TItemOrder>(job % 3),
                 [&](int i) { c[static_cast<size_t>(i)].fetch_add(1); });
    for (int i = 0; i < n; ++i) ASSERT_EQ(c[static_cast<size_t>(i)].load(), 1) << "job " << job;
  }
}

TEST(ThreadPool, WaitersSpinOnlyWhenTheEnvironmentAsks) {
  struct Case {
    const char* policy;
    const char* count;
    uint64_t turns;
  };
  const Case cases[] = {
      {nullptr, nullptr, 0},
      {"passive", nullptr, 0},
      {"PASSIVE", "300000", 0},
      {nullptr, "300000", 300000},
      {"active", "1000", 1000},
      {nullptr, "10k", 10000},
      {nullptr, "2M", 2000000},
      {nullptr, "infinite", UINT64_MAX},
      {nullptr, "INFINITY", UINT64_MAX},
      {nullptr, "0", 0},
      {"active", nullptr, 30000000000ULL},
      {"Active", "junk", 30000000000ULL},
      {nullptr, "junk", 0},
      {nullptr, "-5", 0},
      {nullptr, "", 0},
  };
  for (Case const& c : cases)
    EXPECT_EQ(waitSpinTurns(c.policy, c.count), c.turns)
        << (c.policy ? c.policy : "(unset)") << " / " << (c.count ? c.count : "(unset)");
}

}  // namespace
