// The stop signals: the first is noted, a second of any kind ends the
// process at once; SIGPIPE and SIGXFSZ are ignored. Each case runs in a
// child process, since the handlers are process-wide.
#include "core/runStop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Runs `body` in a child with the stop handlers installed (after the
// signals of `ignoredAtStart` were set to be ignored and those of
// `blockedAtStart` blocked); its wait status.
template <typename Body>
int inChild(Body body, std::vector<int> const& ignoredAtStart = {},
            std::vector<int> const& blockedAtStart = {}) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (int sig : ignoredAtStart) signal(sig, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int sig : blockedAtStart) sigaddset(&blocked, sig);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    installStopHandlers();
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(RunStopTest, FirstSignalIsNotedWithItsStatus) {
  struct Row {
    int sig, status;
    const char* text;
  };
  for (Row r : std::vector<Row>{{SIGTERM, 143, "signal 15 (SIGTERM)"},
                                {SIGINT, 130, "signal 2 (SIGINT)"},
                                {SIGHUP, 129, "signal 1 (SIGHUP)"}}) {
    const int status = inChild([&]() {
      raise(r.sig);
      if (!stopRequested() || stopSignal() != r.sig) return 10;
      if (stopSignalText() != r.text) return 11;
      return stopExitStatus() == r.status ? 0 : 12;
    });
    ASSERT_TRUE(WIFEXITED(status)) << r.text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << r.text;
  }
}

// The second signal ends the process by that signal, whatever the first.
TEST(RunStopTest, SecondSignalOfAnyKindEndsAtOnce) {
  const int pairs[][2] = {{SIGTERM, SIGTERM}, {SIGTERM, SIGINT}, {SIGHUP, SIGTERM},
                          {SIGINT, SIGHUP}};
  for (auto const& p : pairs) {
    const int status = inChild([&]() {
      raise(p[0]);
      raise(p[1]);
      return 0;  // not reached
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << p[0] << " then " << p[1];
    EXPECT_EQ(WTERMSIG(status), p[1]);
  }
}

// A stop signal blocked when the process starts (a job runner's mask) is
// unblocked: it reaches the handler at once. One that is ignored stays
// ignored and is left as it was.
TEST(RunStopTest, StopSignalsBlockedAtStartAreUnblocked) {
  struct Row {
    std::vector<int> ignored, blocked;
    int raised;
    bool stops;
  };
  for (Row const& r : std::vector<Row>{{{}, {SIGTERM, SIGINT, SIGHUP}, SIGTERM, true},
                                       {{}, {SIGTERM, SIGINT, SIGHUP}, SIGINT, true},
                                       {{}, {SIGHUP}, SIGHUP, true},
                                       {{SIGHUP}, {SIGHUP}, SIGHUP, false}}) {
    const int status = inChild(
        [&]() {
          raise(r.raised);
          return stopRequested() == r.stops ? 0 : 10;
        },
        r.ignored, r.blocked);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << r.raised;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "signal " << r.raised;
  }
}

// The end of a stopped run: killed by the signal that stopped it, the
// console text written before it kept.
TEST(RunStopTest, StoppedRunEndsKilledByItsSignal) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int status = inChild([&]() {
      close(fds[0]);
      dup2(fds[1], 1);
      raise(sig);
      std::cout << "written before the end";  // buffered, no line end
      endByStopSignal();
      return 10;  // not reached
    });
    close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << sig;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(out, "written before the end") << "signal " << sig;
  }
}

// Two stop signals pending together (sent within a fraction of a
// millisecond) end the process killed by the lower-numbered one, whichever
// was sent first: the kernel hands them over lowest first, and the one
// handed over last is handled first.
TEST(RunStopTest, TwoPendingStopSignalsEndByTheLowerNumbered) {
  const int pairs[][3] = {{SIGTERM, SIGINT, SIGINT}, {SIGINT, SIGTERM, SIGINT},
                          {SIGTERM, SIGHUP, SIGHUP}, {SIGINT, SIGHUP, SIGHUP}};
  for (auto const& p : pairs) {
    const int status = inChild([&]() {
      sigset_t both;
      sigemptyset(&both);
      sigaddset(&both, p[0]);
      sigaddset(&both, p[1]);
      pthread_sigmask(SIG_BLOCK, &both, nullptr);
      raise(p[0]);
      raise(p[1]);
      pthread_sigmask(SIG_UNBLOCK, &both, nullptr);
      return 10;  // not reached
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << p[0] << " then " << p[1];
    EXPECT_EQ(WTERMSIG(status), p[2]) << p[0] << " then " << p[1];
  }
}

// A write to a pipe without a reader fails with EPIPE instead of killing.
TEST(RunStopTest, BrokenPipeIsAFailedWrite) {
  const int status = inChild([]() {
    int fds[2];
    if (pipe(fds) != 0) return 10;
    close(fds[0]);
    const ssize_t n = write(fds[1], "x", 1);
    const int reason = errno;
    if (raise(SIGXFSZ) != 0) return 11;
    return n < 0 && reason == EPIPE && !stopRequested() ? 0 : 12;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A stop signal ignored when the process starts (nohup, a shell's
// background job) stays ignored; the others still stop the run.
TEST(RunStopTest, SignalIgnoredAtStartStaysIgnored) {
  struct Row {
    std::vector<int> ignored;
    int raised;
    bool stops;
  };
  for (Row const& r : std::vector<Row>{{{SIGHUP}, SIGHUP, false},
                                       {{SIGINT}, SIGINT, false},
                                       {{SIGHUP, SIGINT}, SIGTERM, true},
                                       {{SIGHUP}, SIGINT, true}}) {
    const int status = inChild(
        [&]() {
          raise(r.raised);
          return stopRequested() == r.stops ? 0 : 10;
        },
        r.ignored);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << r.raised;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "signal " << r.raised;
  }
}

// A write that waits (a full pipe) when the stop comes resumes once the
// pipe is read, instead of failing with EINTR.
TEST(RunStopTest, WriteWaitingWhenTheStopComesResumes) {
  const int status = inChild([]() {
    int fds[2];
    if (pipe(fds) != 0) return 10;
    const int flags = fcntl(fds[1], F_GETFL);
    fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
    char block[4096] = {};
    while (write(fds[1], block, sizeof block) > 0) {
    }
    fcntl(fds[1], F_SETFL, flags);
    const pthread_t writer = pthread_self();
    std::thread other([&]() {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      pthread_kill(writer, SIGTERM);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      char sink[65536];
      while (read(fds[0], sink, sizeof sink) == static_cast<ssize_t>(sizeof sink)) {
      }
    });
    const ssize_t n = write(fds[1], block, sizeof block);
    other.join();
    if (!stopRequested()) return 11;
    return n == static_cast<ssize_t>(sizeof block) ? 0 : 12;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
