// The stop signals: the first is noted, a second of any kind ends the
// process at once; SIGPIPE and SIGXFSZ are ignored. Each case runs in a
// child process, since the handlers are process-wide.
#include "core/runStop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

// Runs `body` in a child with the stop handlers installed; its wait status.
template <typename Body>
int inChild(Body body) {
  const pid_t pid = fork();
  if (pid == 0) {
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

}  // namespace
