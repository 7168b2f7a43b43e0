// Black-box tests of the brindlemoor program.
//
// Every *.cases file in this folder is a table of cases. A case starts the
// program in a fresh temporary directory, with no standard input, and checks
// its exit status, its two output streams and the files it leaves behind.
//
// Case syntax (one directive a line; '#' starts a comment line):
//
//   === name                  starts a case (letters, digits and '_')
//   args: -i m.par -n 1       the arguments; "double quotes" group words
//   file: NAME <<TAG          creates NAME (sub-folders too) from the lines
//   ...                       up to a line holding TAG alone
//   TAG
//   data: SRC [NAME]          copies tests/data/SRC into the directory as NAME
//   mkdir: NAME               creates a folder
//   symlink: NAME TARGET      creates NAME as a symbolic link to TARGET (e.g.
//                             /dev/full, where every write fails with ENOSPC)
//   exit: N                   expected exit status (default 0); `exit: killed
//                             by SIGNAL` (TERM, INT, HUP or KILL): the program
//                             ends killed by that signal, which a shell shows
//                             as 128 + its number but which an exit with that
//                             status is not
//   stdout-has: TEXT          the standard output contains TEXT
//   stdout-lacks: TEXT        ... does not contain TEXT
//   stdout-is: TEXT           ... is exactly TEXT
//   stderr-has / stderr-lacks / stderr-is: TEXT   the same for the error stream
//   exists: PATH              a file or folder exists after the run
//   absent: PATH              it does not
//   file-has: PATH :: TEXT    the file contains TEXT
//   file-lacks: PATH :: TEXT  the file does not contain TEXT
//   file-is: PATH :: TEXT     the file is exactly TEXT
//   file-matches: PATH :: SRC the file is exactly tests/data/SRC (golden file)
//   file-begins: PATH :: SRC  the file starts with tests/data/SRC (golden head of a
//                             file that ends with run-dependent lines, e.g. timings)
//   file-ends: PATH :: TEXT   the file ends with TEXT
//   file-has-times: PATH :: N :: TEXT  the file holds TEXT exactly N times
//                             (e.g. the line that starts each data set)
//   file-lines: PATH :: N     the file holds N lines, each ended by a line end
//   fields-agree: PATH        every line of the file that is not empty has as
//                             many tab-separated fields as its first line (a
//                             table that pandas or R read with every column
//                             in place)
//   count-fits: PATH :: K     the number that starts the file (blanks before it
//                             allowed) is at most the number of whole lines after
//                             its first K lines (a count of rows that follow)
//   timeout: SECONDS          how long the run may take (default 120)
//   memory-limit: MB          the run's address space is limited to MB megabytes
//                             (not in sanitizer builds, whose shadow memory needs more)
//   words: NAME COUNT PREFIX  creates NAME holding one line of COUNT words
//                             PREFIX1 PREFIX2 ... (large generated inputs)
//   fifo: NAME FROM           creates NAME as a named pipe; a writer process
//                             writes the content of FROM (a file of the case,
//                             made by file: or data:) into it once, as soon as
//                             the program opens it, then closes it
//   kill: SIGNAL when PATH [+MS]  sends SIGNAL (TERM, INT, HUP or KILL) to the
//                             program once PATH exists, or MS milliseconds
//                             after it appeared (a stop in the middle of a run);
//                             PATH full-stdout: once the pipe of stdout-held
//                             is full (the program then waits in a write);
//                             PATH stdout:TEXT: once the captured standard
//                             output holds TEXT (what the program has
//                             written out, not what it keeps in a buffer)
//   kill-group:               the program (or its wrapper) starts in a process
//                             group of its own, and kill: sends the signal to
//                             the whole group, as a terminal's Ctrl-C does
//   ignore: SIGNAL ...        the program starts with these signals ignored
//                             (HUP, INT or TERM), as a shell's background job
//                             or nohup starts it
//   block: SIGNAL ...         the program starts with these signals blocked
//                             (HUP, INT or TERM), as a job runner that masks
//                             them in its threads starts it
//   stdout-pipe: BYTES        the standard output is a pipe whose reader takes
//                             BYTES bytes, then closes it (as `| head -c` does);
//                             the stdout checks see the bytes taken
//   stdout-held: MS           the standard output is a pipe that nobody reads
//                             until MS milliseconds after the case's signal
//                             was sent; then it is read to its end (a console
//                             that keeps the program waiting in a write)
//   file-size-limit: BYTES    no file of the run may grow beyond BYTES bytes
//                             (RLIMIT_FSIZE; the captured output streams too)
//   stop-within: MS           the program ends at most MS milliseconds after
//                             that signal (a stop that reaches work under way;
//                             four times MS under the address sanitizer,
//                             eight times under the thread sanitizer)
//   background: PATH :: ARGS  first starts the program with ARGS in the same
//                             directory; the case's own run starts once PATH
//                             exists. The checks run after both runs ended.
//   background-exit: N        expected exit status of that first run (default
//                             0, or `killed by SIGNAL` as for exit:)
//   stdout-to: PATH           the standard output goes to PATH (e.g. /dev/full)
//                             instead of being captured; stdout checks see nothing
//   wrapper: COMMAND ARGS     starts the program through COMMAND (a path, or a
//                             name looked up in PATH) as COMMAND ARGS PROGRAM
//                             ARGUMENTS, e.g. the dynamic loader or valgrind;
//                             the case is skipped, with a message, when
//                             COMMAND is not installed, and in sanitizer
//                             builds when it is valgrind
//   comm-is: NAME             the process name (/proc/PID/comm) is NAME up to
//                             the end of the run (the last name read while it
//                             ran)
//
// In TEXT, \n, \t and \\ stand for a line end, a tab and a backslash.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// A sanitized program allocates, zeroes and frees its memory several times
// more slowly (shadow memory, quarantine): the stops of runs that hold
// gigabytes get a larger budget there, and the release build keeps its own.
// The thread sanitizer's shadow is the larger, and its runs are the slower.
#if defined(__SANITIZE_THREAD__)
constexpr int kStopBudgetScale = 8;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int kStopBudgetScale = 4;
#else
constexpr int kStopBudgetScale = 1;
#endif

namespace {

struct FileSpec {
  std::string name;
  std::string content;
  // A file of generated words (words:): made when the case runs, not when
  // the tables are read, which every start of this program does.
  bool words = false;
  long wordCount = 0;
  std::string wordPrefix;
};

// The text of a file of a case.
std::string contentOf(const FileSpec& f) {
  if (!f.words) return f.content;
  std::string text;
  for (long k = 1; k <= f.wordCount; ++k) {
    if (k > 1) text += ' ';
    text += f.wordPrefix;
    text += std::to_string(k);
  }
  return text + "\n";
}

struct Check {
  std::string kind;  // directive name
  std::string path;  // for file checks
  std::string text;
};

struct Case {
  std::string name;
  std::string source;  // file:line where the case starts
  std::vector<std::string> args;
  std::vector<FileSpec> files;
  std::vector<std::pair<std::string, std::string>> data;  // source, name
  std::vector<std::string> dirs;
  std::vector<std::pair<std::string, std::string>> links;  // name, target
  int exitStatus = 0;
  int timeoutSeconds = 120;
  long memoryLimitMB = 0;  // 0: no limit
  std::vector<Check> checks;
  std::vector<std::pair<std::string, std::string>> fifos;  // name, file whose content it gets
  int killSignal = 0;                                      // 0: none
  std::string killWhen;                                    // path that triggers the signal
  int killDelayMs = 0;                                     // after the path appeared
  long stdoutPipeBytes = -1;                               // -1: stdout is a file
  long fileSizeLimit = 0;                                  // 0: none
  int stopWithinMs = 0;                                    // 0: not checked
  std::vector<std::string> backgroundArgs;
  std::string backgroundUntil;  // the case's run starts once it exists
  bool hasBackground = false;
  int backgroundExit = 0;
  std::string stdoutTo;  // empty: the standard output is captured
  std::vector<std::string> wrapper;  // command the program is started through
  std::string expectedComm;          // empty: not checked
  std::vector<int> ignoredSignals;   // ignored when the program starts
  std::vector<int> blockedSignals;   // blocked when the program starts
  bool killGroup = false;            // the signal goes to the process group
  int stdoutHeldMs = -1;             // -1: the standard output is not held
};

int signalNamed(const std::string& name) {
  if (name == "TERM") return SIGTERM;
  if (name == "INT") return SIGINT;
  if (name == "HUP") return SIGHUP;
  if (name == "KILL") return SIGKILL;
  return 0;
}

// The status of a process killed by signal S is kKilledBy + S: apart from
// every exit status, including 128 + S.
constexpr int kKilledBy = 1000;

std::string statusText(int status) {
  if (status >= kKilledBy) return "killed by signal " + std::to_string(status - kKilledBy);
  return "exit status " + std::to_string(status);
}

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[++i];
      if (c == 'n')
        out += '\n';
      else if (c == 't')
        out += '\t';
      else if (c == '\\')
        out += '\\';
      else {
        out += '\\';
        out += c;
      }
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::vector<std::string> splitArgs(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  bool inQuotes = false, have = false;
  for (char c : line) {
    if (c == '"') {
      inQuotes = !inQuotes;
      have = true;
    } else if (!inQuotes && (c == ' ' || c == '\t')) {
      if (have) out.push_back(cur);
      cur.clear();
      have = false;
    } else {
      cur += c;
      have = true;
    }
  }
  if (have) out.push_back(cur);
  return out;
}

void parseCaseFile(const std::string& path, std::vector<Case>& cases) {
  std::ifstream in(path);
  std::string line;
  int lineNo = 0;
  Case* cur = nullptr;
  auto fail = [&](const std::string& why) {
    throw std::runtime_error(path + ":" + std::to_string(lineNo) + ": " + why);
  };
  // N, or "killed by SIGNAL".
  auto expectedStatus = [&](const std::string& val) {
    const std::vector<std::string> w = splitArgs(val);
    if (w.size() == 3 && w[0] == "killed" && w[1] == "by" && signalNamed(w[2]) != 0)
      return kKilledBy + signalNamed(w[2]);
    if (w.size() != 1 || w[0].find_first_not_of("0123456789") != std::string::npos)
      fail("exit: needs N or killed by SIGNAL (TERM, INT, HUP or KILL)");
    return std::stoi(w[0]);
  };
  while (std::getline(in, line)) {
    ++lineNo;
    std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    if (t.rfind("===", 0) == 0) {
      cases.emplace_back();
      cur = &cases.back();
      cur->name = trim(t.substr(3));
      cur->source = path + ":" + std::to_string(lineNo);
      continue;
    }
    if (!cur) fail("directive before the first '=== name'");
    size_t colon = t.find(':');
    if (colon == std::string::npos) fail("no ':' in directive");
    std::string key = t.substr(0, colon);
    std::string val = trim(t.substr(colon + 1));
    if (key == "args") {
      cur->args = splitArgs(val);
    } else if (key == "file") {
      size_t here = val.find("<<");
      if (here == std::string::npos) fail("file: needs NAME <<TAG");
      FileSpec f;
      f.name = trim(val.substr(0, here));
      std::string tag = trim(val.substr(here + 2));
      bool closed = false;
      while (std::getline(in, line)) {
        ++lineNo;
        std::string body = line;
        if (!body.empty() && body.back() == '\r') body.pop_back();
        if (body == tag) {
          closed = true;
          break;
        }
        f.content += body + "\n";
      }
      if (!closed) fail("file body not closed by " + tag);
      cur->files.push_back(f);
    } else if (key == "data") {
      std::vector<std::string> w = splitArgs(val);
      if (w.empty() || w.size() > 2) fail("data: needs SRC [NAME]");
      std::string name = w.size() == 2 ? w[1] : w[0].substr(w[0].find_last_of('/') + 1);
      cur->data.emplace_back(w[0], name);
    } else if (key == "mkdir") {
      cur->dirs.push_back(val);
    } else if (key == "symlink") {
      std::vector<std::string> w = splitArgs(val);
      if (w.size() != 2) fail("symlink: needs NAME TARGET");
      cur->links.emplace_back(w[0], w[1]);
    } else if (key == "exit") {
      cur->exitStatus = expectedStatus(val);
    } else if (key == "timeout") {
      cur->timeoutSeconds = std::stoi(val);
    } else if (key == "fifo") {
      std::vector<std::string> w = splitArgs(val);
      if (w.size() != 2) fail("fifo: needs NAME FROM");
      cur->fifos.emplace_back(w[0], w[1]);
    } else if (key == "kill") {
      std::vector<std::string> w = splitArgs(val);
      if (w.size() < 3 || w.size() > 4 || w[1] != "when" || signalNamed(w[0]) == 0 ||
          (w.size() == 4 && w[3].rfind("+", 0) != 0))
        fail("kill: needs SIGNAL when PATH [+MS] (SIGNAL: TERM, INT, HUP or KILL)");
      cur->killSignal = signalNamed(w[0]);
      cur->killWhen = w[2];
      if (w.size() == 4) cur->killDelayMs = std::stoi(w[3].substr(1));
    } else if (key == "ignore") {
      for (const auto& w : splitArgs(val)) {
        const int sig = signalNamed(w);
        if (sig == 0 || sig == SIGKILL) fail("ignore: needs signals among HUP, INT and TERM");
        cur->ignoredSignals.push_back(sig);
      }
    } else if (key == "kill-group") {
      cur->killGroup = true;
    } else if (key == "block") {
      for (const auto& w : splitArgs(val)) {
        const int sig = signalNamed(w);
        if (sig == 0 || sig == SIGKILL) fail("block: needs signals among HUP, INT and TERM");
        cur->blockedSignals.push_back(sig);
      }
    } else if (key == "stdout-held") {
      cur->stdoutHeldMs = std::stoi(val);
    } else if (key == "stdout-pipe") {
      cur->stdoutPipeBytes = std::stol(val);
    } else if (key == "file-size-limit") {
      cur->fileSizeLimit = std::stol(val);
    } else if (key == "stop-within") {
      cur->stopWithinMs = std::stoi(val);
    } else if (key == "background") {
      size_t sep = val.find(" :: ");
      if (sep == std::string::npos) fail("background: needs PATH :: ARGS");
      cur->hasBackground = true;
      cur->backgroundUntil = trim(val.substr(0, sep));
      cur->backgroundArgs = splitArgs(val.substr(sep + 4));
    } else if (key == "wrapper") {
      cur->wrapper = splitArgs(val);
      if (cur->wrapper.empty()) fail("wrapper: needs COMMAND [ARGS]");
    } else if (key == "comm-is") {
      cur->expectedComm = val;
      if (val.empty()) fail("comm-is: needs NAME");
    } else if (key == "background-exit") {
      cur->backgroundExit = expectedStatus(val);
    } else if (key == "stdout-to") {
      cur->stdoutTo = val;
    } else if (key == "memory-limit") {
      cur->memoryLimitMB = std::stol(val);
    } else if (key == "words") {
      std::vector<std::string> w = splitArgs(val);
      if (w.size() != 3) fail("words: needs NAME COUNT PREFIX");
      FileSpec f;
      f.name = w[0];
      f.words = true;
      f.wordCount = std::stol(w[1]);
      f.wordPrefix = w[2];
      cur->files.push_back(f);
    } else if (key == "stdout-has" || key == "stdout-lacks" || key == "stdout-is" ||
               key == "stderr-has" || key == "stderr-lacks" || key == "stderr-is") {
      cur->checks.push_back({key, "", unescape(val)});
    } else if (key == "exists" || key == "absent" || key == "fields-agree") {
      cur->checks.push_back({key, val, ""});
    } else if (key == "file-has" || key == "file-lacks" || key == "file-is" ||
               key == "file-matches" || key == "file-begins" || key == "file-lines" ||
               key == "file-ends" || key == "file-has-times" || key == "count-fits") {
      size_t sep = val.find(" :: ");
      if (sep == std::string::npos) fail(key + ": needs PATH :: TEXT");
      std::string text = val.substr(sep + 4);
      cur->checks.push_back(
          {key, trim(val.substr(0, sep)),
           (key == "file-matches" || key == "file-begins") ? trim(text) : unescape(text)});
    } else {
      fail("unknown directive '" + key + "'");
    }
  }
}

std::vector<Case> loadCases() {
  std::vector<Case> cases;
  std::vector<std::string> files;
  if (DIR* d = opendir(BRM_CASES_DIR)) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 6 && n.compare(n.size() - 6, 6, ".cases") == 0)
        files.push_back(std::string(BRM_CASES_DIR) + "/" + n);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) parseCaseFile(f, cases);
  return cases;
}

std::string readFile(const std::string& path, bool* ok = nullptr) {
  std::ifstream in(path, std::ios::binary);
  if (ok) *ok = static_cast<bool>(in);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void makeParents(const std::string& path) {
  for (size_t p = path.find('/', 1); p != std::string::npos; p = path.find('/', p + 1))
    mkdir(path.substr(0, p).c_str(), 0755);
}

void removeTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        removeTree(path + "/" + n);
      }
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

struct RunResult {
  int status = -1;
  bool timedOut = false;
  std::string out, err;
  std::string lastComm;  // the process name last read while it ran
  long msAfterSignal = -1;  // from the signal to the end of the program; -1: none sent
};

// The path of a command: itself when it holds a '/', else the first
// executable of that name in PATH; empty when there is none.
std::string commandPath(const std::string& command) {
  if (command.find('/') != std::string::npos)
    return access(command.c_str(), X_OK) == 0 ? command : "";
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + command;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// The process name of a process, without its line end; empty when it
// cannot be read.
std::string processName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Starts the program with `args` in workDir, its output streams going to
// the two files (the standard output to `stdoutPipe` when it is a
// descriptor); the process id.
pid_t startProgram(const Case& c, std::vector<std::string> const& args, const std::string& workDir,
                   const std::string& outPath, const std::string& errPath, int stdoutPipe = -1) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(workDir.c_str()) != 0) _exit(126);
    if (c.killGroup && setpgid(0, 0) != 0) _exit(126);
    int in = open("/dev/null", O_RDONLY);
    int out = stdoutPipe >= 0 ? stdoutPipe : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // The runner's own SIGPIPE disposition is not the program's.
    signal(SIGPIPE, SIG_DFL);
    for (int sig : c.ignoredSignals) signal(sig, SIG_IGN);
    // The signal mask is kept across exec, as a job runner's is.
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int sig : c.blockedSignals) sigaddset(&blocked, sig);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    if (c.fileSizeLimit > 0) {
      rlimit lim{};
      lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(c.fileSizeLimit);
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (c.memoryLimitMB > 0) {
      rlimit lim{};
      lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(c.memoryLimitMB) << 20;
      if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(126);
    }
#else
    (void)c;  // no memory limit under the sanitizers: their shadow memory needs more
#endif
    std::vector<char*> argv;
    std::string command = BRM_PROGRAM;
    if (!c.wrapper.empty()) {
      command = commandPath(c.wrapper[0]);
      for (const auto& w : c.wrapper) argv.push_back(const_cast<char*>(w.c_str()));
    }
    argv.push_back(const_cast<char*>(BRM_PROGRAM));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(command.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

bool pathExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Waits for the process until the deadline, sending the case's signal once
// its trigger path exists; kills it at the deadline. Its exit status, or
// kKilledBy + the signal for a process ended by a signal; -1 when it was
// killed at the deadline.
int waitForProgram(pid_t pid, std::chrono::steady_clock::time_point deadline, int signalToSend,
                   std::function<bool()> const& signalWhen, int delayMs, bool& timedOut,
                   std::string* lastComm = nullptr, long* msAfterSignal = nullptr,
                   std::atomic<bool>* signalSent = nullptr, bool toGroup = false) {
  int wstatus = 0;
  std::chrono::steady_clock::time_point sentAt;
  bool sent = signalToSend == 0, seen = false;
  std::chrono::steady_clock::time_point sendAt;
  timedOut = false;
  while (true) {
    // Read before the wait: a process that has ended keeps its name until
    // it is waited for.
    if (lastComm) {
      const std::string name = processName(pid);
      if (!name.empty()) *lastComm = name;
    }
    pid_t w = waitpid(pid, &wstatus, WNOHANG);
    if (w == pid) break;
    if (!sent && !seen && signalWhen()) {
      seen = true;
      sendAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
    }
    if (!sent && seen && std::chrono::steady_clock::now() >= sendAt) {
      kill(toGroup ? -pid : pid, signalToSend);
      sentAt = std::chrono::steady_clock::now();
      sent = true;
      if (signalSent) *signalSent = true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      if (toGroup) kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      timedOut = true;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (msAfterSignal != nullptr && signalToSend != 0 && sent)
    *msAfterSignal = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - sentAt)
                                           .count());
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return kKilledBy + WTERMSIG(wstatus);
  return -1;
}

// A writer of a named pipe: writes the text into it once the reader opens
// it, then closes it. Killed after the run when no reader came.
pid_t startFifoWriter(const std::string& fifo, const std::string& text) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) _exit(1);
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n <= 0) _exit(1);
      done += static_cast<size_t>(n);
    }
    close(fd);
    _exit(0);
  }
  return pid;
}

// The reader of a standard output given as a pipe: takes `bytes` bytes
// (or all, up to the writer's end), then closes its end.
std::thread readPipeThenClose(int fd, long bytes, std::string& taken) {
  return std::thread([fd, bytes, &taken]() {
    char buf[4096];
    while (static_cast<long>(taken.size()) < bytes) {
      const long want = std::min<long>(sizeof buf, bytes - static_cast<long>(taken.size()));
      const ssize_t n = read(fd, buf, static_cast<size_t>(want));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      taken.append(buf, static_cast<size_t>(n));
    }
    close(fd);
  });
}

// The reader of a held standard output: reads nothing until the signal was
// sent (or the program ended) and `delayMs` more, then reads to the end.
std::thread readHeldPipe(int fd, int delayMs, std::atomic<bool> const& signalSent,
                         std::atomic<bool> const& ended, std::string& taken) {
  return std::thread([fd, delayMs, &signalSent, &ended, &taken]() {
    while (!signalSent && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (signalSent) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    char buf[4096];
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      taken.append(buf, static_cast<size_t>(n));
    }
    close(fd);
  });
}

// Whether the pipe holds so much that a writer of lines waits: less room
// than one write of a line-buffered stream needs.
bool pipeIsFull(int fd) {
  const int capacity = fcntl(fd, F_GETPIPE_SZ);
  int held = 0;
  return capacity > 0 && ioctl(fd, FIONREAD, &held) == 0 && held > capacity - 4096;
}

RunResult runProgram(const Case& c, const std::string& workDir, const std::string& captureDir) {
  RunResult r;
  std::string outPath = captureDir + "/stdout", errPath = captureDir + "/stderr";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(c.timeoutSeconds);
  int pipeFds[2] = {-1, -1};
  if ((c.stdoutPipeBytes >= 0 || c.stdoutHeldMs >= 0) && pipe2(pipeFds, O_CLOEXEC) != 0)
    pipeFds[0] = pipeFds[1] = -1;
  std::atomic<bool> signalSent(false), ended(false);
  std::thread reader;
  if (pipeFds[0] >= 0)
    reader = c.stdoutHeldMs >= 0
                 ? readHeldPipe(pipeFds[0], c.stdoutHeldMs, signalSent, ended, r.out)
                 : readPipeThenClose(pipeFds[0], c.stdoutPipeBytes, r.out);
  pid_t pid = startProgram(c, c.args, workDir, c.stdoutTo.empty() ? outPath : c.stdoutTo,
                           errPath, pipeFds[1]);
  if (pipeFds[1] >= 0) close(pipeFds[1]);
  const int held = c.stdoutHeldMs >= 0 ? pipeFds[0] : -1;
  const std::string when = workDir + "/" + c.killWhen;
  const bool onStdout = c.killWhen.rfind("stdout:", 0) == 0;
  const std::string stdoutText = onStdout ? unescape(c.killWhen.substr(7)) : "";
  const auto trigger = [&]() {
    if (onStdout) return readFile(outPath).find(stdoutText) != std::string::npos;
    return c.killWhen == "full-stdout" ? held >= 0 && pipeIsFull(held) : pathExists(when);
  };
  r.status = waitForProgram(pid, deadline, c.killSignal, trigger, c.killDelayMs, r.timedOut,
                            c.expectedComm.empty() ? nullptr : &r.lastComm, &r.msAfterSignal,
                            &signalSent, c.killGroup);
  if (c.killGroup) kill(-pid, SIGKILL);  // nothing of the group outlives the case
  ended = true;
  if (reader.joinable())
    reader.join();
  else
    r.out = readFile(outPath);
  r.err = readFile(errPath);
  return r;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name << " (" << c.source << ")"; }
void PrintTo(const Case* c, std::ostream* os) { PrintTo(*c, os); }

// The cases are read once into a table that lasts the process; the tests
// take them by address, so that the start of the program (once per case)
// copies none of their files.
class BlackBox : public ::testing::TestWithParam<const Case*> {};

TEST_P(BlackBox, Run) {
  const Case& c = *GetParam();
  SCOPED_TRACE(c.source);
  if (!c.wrapper.empty()) {
    if (commandPath(c.wrapper[0]).empty()) {
      GTEST_SKIP() << c.wrapper[0] << " is not installed: the run through it is not tested";
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    if (c.wrapper[0].find("valgrind") != std::string::npos) {
      GTEST_SKIP() << "valgrind cannot run a program built with the sanitizers";
    }
#endif
  }
  char tmpl[] = "/tmp/brm_blackbox_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string root = tmpl;
  std::string work = root + "/run";
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);

  for (const auto& d : c.dirs) {
    makeParents(work + "/" + d + "/");
  }
  for (const auto& f : c.files) {
    std::string p = work + "/" + f.name;
    makeParents(p);
    std::ofstream(p, std::ios::binary) << contentOf(f);
  }
  for (const auto& d : c.data) {
    bool ok = false;
    std::string content = readFile(std::string(BRM_TEST_DATA) + "/" + d.first, &ok);
    ASSERT_TRUE(ok) << "missing test data " << d.first;
    std::string p = work + "/" + d.second;
    makeParents(p);
    std::ofstream(p, std::ios::binary) << content;
  }

  for (const auto& l : c.links) {
    std::string p = work + "/" + l.first;
    makeParents(p);
    ASSERT_EQ(symlink(l.second.c_str(), p.c_str()), 0) << "symlink " << l.first;
  }

  std::vector<pid_t> writers;
  for (const auto& f : c.fifos) {
    std::string p = work + "/" + f.first;
    makeParents(p);
    ASSERT_EQ(mkfifo(p.c_str(), 0644), 0) << "fifo " << f.first;
    bool ok = false;
    std::string text = readFile(work + "/" + f.second, &ok);
    ASSERT_TRUE(ok) << "fifo " << f.first << ": no file " << f.second;
    writers.push_back(startFifoWriter(p, text));
  }

  pid_t background = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(c.timeoutSeconds);
  if (c.hasBackground) {
    background = startProgram(c, c.backgroundArgs, work, root + "/bg_stdout", root + "/bg_stderr");
    while (!pathExists(work + "/" + c.backgroundUntil) &&
           std::chrono::steady_clock::now() < deadline && waitpid(background, nullptr, WNOHANG) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  RunResult r = runProgram(c, work, root);
  int backgroundStatus = 0;
  bool backgroundTimedOut = false;
  if (background > 0)
    backgroundStatus =
        waitForProgram(background, deadline, 0, [] { return false; }, 0, backgroundTimedOut);
  for (pid_t w : writers) {
    kill(w, SIGKILL);
    waitpid(w, nullptr, 0);
  }
  ASSERT_FALSE(r.timedOut) << "the run took longer than " << c.timeoutSeconds << " s";
  if (!c.expectedComm.empty()) {
    EXPECT_EQ(r.lastComm, c.expectedComm) << "the process name at the end of the run";
  }
  EXPECT_EQ(statusText(r.status), statusText(c.exitStatus)) << "stdout:\n" << r.out << "\nstderr:\n" << r.err;
  if (c.stopWithinMs > 0) {
    EXPECT_GE(r.msAfterSignal, 0) << "the program ended before the signal was sent";
    EXPECT_LE(r.msAfterSignal, c.stopWithinMs * kStopBudgetScale) << "the stop took too long";
  }
  if (c.hasBackground) {
    ASSERT_FALSE(backgroundTimedOut) << "the first run took longer than " << c.timeoutSeconds
                                     << " s";
    EXPECT_EQ(statusText(backgroundStatus), statusText(c.backgroundExit))
        << "first run's stderr:\n" << readFile(root + "/bg_stderr");
  }

  for (const auto& k : c.checks) {
    const std::string* stream = nullptr;
    if (k.kind.rfind("stdout", 0) == 0) stream = &r.out;
    if (k.kind.rfind("stderr", 0) == 0) stream = &r.err;
    if (stream) {
      const char* which = stream == &r.out ? "stdout" : "stderr";
      if (k.kind.find("-has") != std::string::npos)
        EXPECT_NE(stream->find(k.text), std::string::npos)
            << which << " lacks \"" << k.text << "\"; it was:\n"
            << *stream;
      else if (k.kind.find("-lacks") != std::string::npos)
        EXPECT_EQ(stream->find(k.text), std::string::npos)
            << which << " has \"" << k.text << "\"; it was:\n"
            << *stream;
      else
        EXPECT_EQ(*stream, k.text) << which;
      continue;
    }
    std::string p = work + "/" + k.path;
    struct stat st;
    bool exists = stat(p.c_str(), &st) == 0;
    if (k.kind == "exists") {
      EXPECT_TRUE(exists) << k.path << " does not exist";
    } else if (k.kind == "absent") {
      EXPECT_FALSE(exists) << k.path << " exists";
    } else {
      bool ok = false;
      std::string content = readFile(p, &ok);
      if (!ok) {
        ADD_FAILURE() << k.path << " cannot be read";
        continue;
      }
      if (k.kind == "file-matches" || k.kind == "file-begins") {
        bool found = false;
        std::string golden = readFile(std::string(BRM_TEST_DATA) + "/" + k.text, &found);
        if (!found)
          ADD_FAILURE() << "missing golden file " << k.text;
        else if (k.kind == "file-matches")
          EXPECT_EQ(content, golden) << k.path << " differs from " << k.text;
        else
          EXPECT_EQ(content.substr(0, golden.size()), golden)
              << k.path << " does not start with " << k.text;
        continue;
      }
      if (k.kind == "fields-agree") {
        std::istringstream lines(content);
        std::string line;
        long number = 0, headFields = -1;
        while (std::getline(lines, line)) {
          ++number;
          if (line.empty()) continue;
          const long fields = 1 + static_cast<long>(std::count(line.begin(), line.end(), '\t'));
          if (headFields < 0) headFields = fields;
          if (fields != headFields) {
            ADD_FAILURE() << k.path << ":" << number << " has " << fields << " fields, line 1 has "
                          << headFields << ":\n" << line;
            break;
          }
        }
        EXPECT_GE(headFields, 0) << k.path << " is empty";
        continue;
      }
      if (k.kind == "file-lines" || k.kind == "count-fits") {
        const long lines = static_cast<long>(std::count(content.begin(), content.end(), '\n'));
        if (k.kind == "file-lines") {
          EXPECT_EQ(lines, std::stol(k.text)) << k.path << ":\n" << content;
        } else {
          const size_t digits = content.find_first_not_of(' ');
          const long count = digits == std::string::npos ? -1 : std::atol(content.c_str() + digits);
          EXPECT_LE(count, lines - std::stol(k.text)) << k.path << ":\n" << content;
        }
        continue;
      }
      if (k.kind == "file-has")
        EXPECT_NE(content.find(k.text), std::string::npos)
            << k.path << " lacks \"" << k.text << "\"; it was:\n"
            << content;
      else if (k.kind == "file-lacks")
        EXPECT_EQ(content.find(k.text), std::string::npos) << k.path << " has \"" << k.text << "\"";
      else if (k.kind == "file-has-times") {
        const size_t sep = k.text.find(" :: ");
        const long wanted = std::stol(k.text.substr(0, sep));
        const std::string text = sep == std::string::npos ? "" : k.text.substr(sep + 4);
        long times = 0;
        for (size_t at = content.find(text); !text.empty() && at != std::string::npos;
             at = content.find(text, at + text.size()))
          ++times;
        EXPECT_EQ(times, wanted) << k.path << " holds \"" << text << "\" " << times << " times";
      } else if (k.kind == "file-ends")
        EXPECT_TRUE(content.size() >= k.text.size() &&
                    content.compare(content.size() - k.text.size(), k.text.size(), k.text) == 0)
            << k.path << " does not end with \"" << k.text << "\"; its end was:\n"
            << content.substr(content.size() > 200 ? content.size() - 200 : 0);
      else
        EXPECT_EQ(content, k.text) << k.path;
    }
  }
  if (!HasFailure()) removeTree(root);
}

std::vector<const Case*> allCases() {
  static const std::vector<Case> cases = loadCases();
  std::vector<const Case*> addresses;
  for (const Case& c : cases) addresses.push_back(&c);
  return addresses;
}

INSTANTIATE_TEST_SUITE_P(Cases, BlackBox, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<const Case*>& info) {
                           return info.param->name;
                         });

}  // namespace
