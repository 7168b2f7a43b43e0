#include "core/outputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/threadPool.h"

namespace {

// Written on the main thread only (never inside a parallel region).
long g_outputFailures = 0;
// Whether the failure of the standard output was reported (main thread).
bool g_consoleFailureReported = false;

// The folder visited, relative to the folder the run started in and ending
// in '/', or empty when the run is in its start folder. Written by
// TDirectoryVisit on the main thread only, outside parallel regions; read by
// messages, also from batches.
std::string g_visitPrefix;

// The path with "." and "name/.." steps removed (a leading ".." stays).
std::string withoutDotSteps(std::string const& path) {
  const bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(pos, end - pos);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!absolute)
        parts.push_back(part);
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) out += (k ? "/" : "") + parts[k];
  return out.empty() ? std::string(".") : out;
}

}  // namespace

std::string pathFromStart(std::string const& path) {
  if (g_visitPrefix.empty() || path.empty() || path[0] == '/') return path;
  return withoutDotSteps(g_visitPrefix + path);
}

std::string writeFailureMessage(std::string const& path, int errnum) {
  return "Unable to write file " + pathFromStart(path) + ": " + std::strerror(errnum != 0 ? errnum : EIO);
}

void reportWriteFailure(std::string const& path, int errnum) {
  std::cerr << writeFailureMessage(path, errnum) << std::endl;
  noteOutputFailure();
}

void noteOutputFailure() {
  if (!insideThreadJob()) ++g_outputFailures;
}

long outputFailureCount() { return g_outputFailures; }

bool outputFailed() { return g_outputFailures > 0; }

void clearOutputFailure() {
  g_outputFailures = 0;
  g_consoleFailureReported = false;
}

bool onlyConsoleFailed() { return g_consoleFailureReported && g_outputFailures == 1; }

bool consoleWritten() {
  if (g_consoleFailureReported) return false;
  std::cout.flush();
  if (!std::cout.bad() && std::ferror(stdout) == 0) return true;
  // The write that failed is long gone, and its errno with it: one more
  // byte straight to the descriptor gives the reason again. When that byte
  // is taken the console works: the failure was passing (a write cut short
  // by a signal), and its reason is not known; the console is not reported
  // as failed, and the streams are made good again for the lines to come.
  errno = 0;
  const ssize_t n = ::write(STDOUT_FILENO, "\n", 1);
  if (n == 1) {
    std::clearerr(stdout);
    std::cout.clear();
    return true;
  }
  const int reason = n < 0 && errno != 0 ? errno : EIO;
  std::cerr << "Unable to write to the standard output: " << std::strerror(reason) << std::endl;
  g_consoleFailureReported = true;
  noteOutputFailure();
  return false;
}

// ---------------------------------------------------------------------------
// TCheckedFileBuf
//
// Each operation that reaches the system clears errno first, so that the
// value found after a failure is the reason of that failure; errno is put
// back when the operation succeeded.

TCheckedFileBuf::int_type TCheckedFileBuf::overflow(int_type c) {
  const int saved = errno;
  errno = 0;
  const int_type r = std::filebuf::overflow(c);
  if (traits_type::eq_int_type(r, traits_type::eof()))
    noteFailure(errno);
  else
    errno = saved;
  return r;
}

std::streamsize TCheckedFileBuf::xsputn(char_type const* s, std::streamsize n) {
  const int saved = errno;
  errno = 0;
  const std::streamsize r = std::filebuf::xsputn(s, n);
  if (r < n)
    noteFailure(errno);
  else
    errno = saved;
  return r;
}

int TCheckedFileBuf::sync() {
  const int saved = errno;
  errno = 0;
  const int r = std::filebuf::sync();
  if (r != 0)
    noteFailure(errno);
  else
    errno = saved;
  return r;
}

TCheckedFileBuf* TCheckedFileBuf::closeChecked() {
  errno = 0;
  if (close() != nullptr) return this;
  noteFailure(errno);
  return nullptr;
}

int TCheckedFileBuf::descriptor() {
#ifdef __GLIBCXX__
  return is_open() ? _M_file.fd() : -1;
#else
  return -1;
#endif
}

bool TCheckedFileBuf::writeGathered(int fd, iovec* pieces, int count) {
  const int saved = errno;
  while (count > 0) {
    // Pieces already written whole (or empty) are passed over.
    if (pieces->iov_len == 0) {
      ++pieces;
      --count;
      continue;
    }
    errno = 0;
    const ssize_t w = ::writev(fd, pieces, std::min(count, IOV_MAX));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write of a non-empty piece that takes nothing is a failure too.
      noteFailure(w < 0 && errno != 0 ? errno : EIO);
      return false;
    }
    size_t done = static_cast<size_t>(w);
    while (count > 0 && done >= pieces->iov_len) {
      done -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + done;
      pieces->iov_len -= done;
    }
  }
  errno = saved;
  return true;
}

// ---------------------------------------------------------------------------
// TWriteBehindBuf

TWriteBehindBuf::int_type TWriteBehindBuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  text_.push_back(traits_type::to_char_type(c));
  return c;
}

std::streamsize TWriteBehindBuf::xsputn(char_type const* s, std::streamsize n) {
  text_.append(s, static_cast<size_t>(n));
  return n;
}

TWriteBehindBuf::pos_type TWriteBehindBuf::seekoff(off_type off, std::ios::seekdir dir,
                                                   std::ios::openmode which) {
  // Only the place reached can be asked for: the text is never rewritten.
  if (off != 0 || dir != std::ios::cur || !(which & std::ios::out))
    return pos_type(off_type(-1));
  return pos_type(base_ + static_cast<off_type>(text_.size()));
}

// ---------------------------------------------------------------------------
// TOutputFile

TOutputFile::TOutputFile() : std::ostream(nullptr) { init(&buf_); }

TOutputFile::TOutputFile(std::string const& path, std::ios::openmode mode)
    : std::ostream(nullptr) {
  init(&buf_);
  open(path, mode);
}

TOutputFile::~TOutputFile() {
  if (behind_) {
    // Not handed over (an exception on the way): nothing of it is written.
    rdbuf(&buf_);
    behind_ = false;
  }
  if (behindPending_) settle();
  if (is_open()) close();
}

bool TOutputFile::reportFailure(int errnum) {
  if (!failed_) reportWriteFailure(path_, errnum);
  failed_ = true;
  return false;
}

bool TOutputFile::streamFailed(int& errnum) {
  // A copy from another stream buffer that stopped part-way leaves the
  // stream good: the buffer's note of the failed write tells.
  if (!fail() && buf_.failureErrno() == 0) return false;
  errnum = buf_.failureErrno();
  if (errnum == 0) {
    // A failure without a reason from the buffer (a formatting failure):
    // writing the data still buffered again may give one.
    errnum = errno;
    clear();
    errno = 0;
    std::ostream::flush();
    if (fail() && errno != 0) errnum = errno;
  }
  setstate(std::ios::badbit);
  return true;
}

bool TOutputFile::open(std::string const& path, std::ios::openmode mode) {
  if (is_open()) close();
  noteResultFile(path);
  clear();
  buf_.forgetFailure();
  path_ = path;
  failed_ = false;
  opened_ = false;
  written_ = false;
  errno = 0;
  if (buf_.open(path, mode | std::ios::out) == nullptr) {
    setstate(std::ios::failbit);
    return reportFailure(errno);
  }
  opened_ = true;
  return true;
}

bool TOutputFile::check() {
  if (behindPending_) return settle();
  if (failed_) return false;
  int errnum = 0;
  if (streamFailed(errnum)) return reportFailure(errnum);
  std::ostream::flush();
  if (streamFailed(errnum)) return reportFailure(errnum);
  return true;
}

void TOutputFile::writePieces(iovec* pieces, int count, char const* scratch,
                              size_t scratchSize) {
  if (!good()) return;
  if (behind_) {
    // Kept for the writing thread. No memory to keep them fails the stream
    // (the close reports it) instead of throwing, since a piece writer also
    // hands its pieces over when it goes.
    try {
      keepPiecesBehind(pieces, count, scratch, scratchSize);
    } catch (std::bad_alloc const&) {
      setstate(std::ios::badbit);
    }
    return;
  }
  const int fd = buf_.descriptor();
  if (fd < 0) {
    for (int k = 0; k < count && good(); ++k)
      std::ostream::write(static_cast<char const*>(pieces[k].iov_base),
                          static_cast<std::streamsize>(pieces[k].iov_len));
    return;
  }
  // The text the buffer holds goes first, so that the file keeps its order.
  std::ostream::flush();
  if (!good()) return;
  if (!buf_.writeGathered(fd, pieces, count)) setstate(std::ios::badbit);
}

void TOutputFile::keepPiecesBehind(iovec const* pieces, int count, char const* scratch,
                                   size_t scratchSize) {
  keepBehindText();
  const auto from = reinterpret_cast<uintptr_t>(scratch);
  size_t added = 0;
  for (int k = 0; k < count; ++k) {
    char const* at = static_cast<char const*>(pieces[k].iov_base);
    const size_t n = pieces[k].iov_len;
    if (n == 0) continue;
    const auto a = reinterpret_cast<uintptr_t>(at);
    if (scratch && a >= from && a - from < scratchSize) {
      // The caller's buffer is reused: the piece is copied.
      TBehindPiece* last = behindPieces_.empty() ? nullptr : &behindPieces_.back();
      if (last && last->at == nullptr && last->offset + last->length == behindOwned_.size())
        last->length += n;
      else
        behindPieces_.push_back(TBehindPiece{nullptr, behindOwned_.size(), n});
      behindOwned_.append(at, n);
    } else {
      behindPieces_.push_back(TBehindPiece{at, 0, n});
    }
    added += n;
  }
  behindText_.advance(added);
  behindGroups_.push_back(behindPieces_.size());
}

void TOutputFile::keepBehindText() {
  std::string text = behindText_.take();
  if (text.empty()) return;
  behindPieces_.push_back(TBehindPiece{nullptr, behindOwned_.size(), text.size()});
  behindOwned_ += text;
}

bool TOutputFile::writeBehind() {
  if (behind_ || behindPending_ || !buf_.is_open() || failed_ || !good()) return false;
  if (buf_.descriptor() < 0 || !check()) return false;
  const std::streamoff at = buf_.pubseekoff(0, std::ios::cur, std::ios::out);
  if (at < 0) return false;
  behindText_.start(at);
  behindPieces_.clear();
  behindGroups_.clear();
  behindOwned_.clear();
  behindOk_ = true;
  behindErrno_ = 0;
  rdbuf(&behindText_);
  behind_ = true;
  return true;
}

void TOutputFile::startWritingBehind() {
  // The owned text no longer grows: its pieces get their addresses.
  for (TBehindPiece& piece : behindPieces_)
    if (piece.at == nullptr) piece.at = behindOwned_.data() + piece.offset;
  behindPending_ = true;
  try {
    writer_ = std::thread([this] { writeKeptPieces(); });
  } catch (...) {
    writeKeptPieces();  // no thread to spare (or no memory for one): written here
  }
}

void TOutputFile::writeKeptPieces() noexcept {
  const int fd = buf_.descriptor();
  bool ok = fd >= 0;
  size_t begin = 0;
  iovec group[64];
  for (size_t end : behindGroups_) {
    // A write of its group's pieces, in runs of at most 64 (the file
    // itself splits no further).
    while (ok && begin < end) {
      int n = 0;
      for (; begin < end && n < 64; ++begin, ++n)
        group[n] = iovec{const_cast<char*>(behindPieces_[begin].at), behindPieces_[begin].length};
      ok = buf_.writeGathered(fd, group, n);
    }
    if (!ok) break;
  }
  if (buf_.closeChecked() == nullptr) ok = false;
  behindOk_ = ok;
  behindErrno_ = ok ? 0 : (buf_.failureErrno() != 0 ? buf_.failureErrno() : EIO);
}

bool TOutputFile::settle() {
  if (behind_) {
    if (!close()) return false;
  }
  if (!behindPending_) return close();
  if (writer_.joinable()) writer_.join();
  behindPending_ = false;
  std::vector<TBehindPiece>().swap(behindPieces_);
  std::vector<size_t>().swap(behindGroups_);
  std::string().swap(behindOwned_);
  if (!behindOk_) {
    setstate(std::ios::badbit);
    written_ = false;
    return reportFailure(behindErrno_);
  }
  written_ = !failed_;
  return written_;
}

bool TOutputFile::close() {
  if (behindPending_) return settle();
  if (behind_) {
    // What the stream kept goes to the writing thread, unless keeping it
    // failed (no memory for the text): then nothing of it is written.
    bool kept = good();
    try {
      if (kept) keepBehindText();
      if (behindGroups_.empty() || behindGroups_.back() != behindPieces_.size())
        behindGroups_.push_back(behindPieces_.size());
    } catch (std::bad_alloc const&) {
      kept = false;
    }
    rdbuf(&buf_);  // the stream state is good again
    behind_ = false;
    if (!kept) {
      setstate(std::ios::badbit);
      buf_.closeChecked();
      written_ = false;
      return reportFailure(ENOMEM);
    }
    startWritingBehind();
    return true;
  }
  if (!is_open()) return !failed_;
  const bool flushed = check();
  if (buf_.closeChecked() == nullptr) {
    setstate(std::ios::failbit);
    if (flushed) return reportFailure(buf_.failureErrno());
  }
  written_ = flushed && !failed_;
  return written_;
}

void TOutputFile::discard() {
  if (behind_) {
    rdbuf(&buf_);
    behind_ = false;
  }
  if (behindPending_) settle();
  if (is_open()) {
    buf_.close();
    clear();
  } else if (!opened_ || written_) {
    return;  // nothing of this stream, or a whole file, is on disk
  }
  ::unlink(path_.c_str());
  opened_ = false;
}

namespace {

// The "Umask:" line of /proc/self/status (Linux 4.7 and later) reads the
// mask without changing it; elsewhere the mask is set and put back, which
// at load time no other thread of the program can see.
mode_t readCreationMask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "Umask:") != 0) continue;
    std::istringstream in(line.substr(6));
    unsigned mask = 0;
    if (in >> std::oct >> mask) return static_cast<mode_t>(mask & 0777);
    break;
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

const mode_t g_creationMask = readCreationMask();

}  // namespace

mode_t fileCreationMask() { return g_creationMask; }

bool writeTextFile(std::string const& path, std::string const& text) {
  TOutputFile out(path, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return false;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (out.close()) return true;
  out.discard();
  return false;
}

static std::string partFilePattern(std::string const& path) { return path + kPartFileMark + "XXXXXX"; }

void removeRegularFile(std::string const& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
}

bool isPartFileName(std::string const& name) {
  const size_t mark = name.rfind(kPartFileMark);
  return mark != std::string::npos && mark > 0 &&
         name.size() == mark + std::strlen(kPartFileMark) + 6;
}

namespace {

// Writes the whole text to the descriptor; false with errno.
bool writeWhole(int fd, std::string const& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool replaceFileWhole(std::string const& path, std::string const& text, bool quiet) {
  std::string part = partFilePattern(path);
  const int fd = mkstemp(&part[0]);
  if (fd < 0) {
    if (!quiet) reportWriteFailure(path, errno);
    return false;
  }
  // From here on no allocation is made before the part file is renamed or
  // removed, but for the message of a failure, after its removal.
  // mkstemp makes the file for its owner alone: it gets the mode of a file
  // the program creates.
  fchmod(fd, 0666 & ~fileCreationMask());
  // On disk before it takes the place of the file.
  bool whole = writeWhole(fd, text) && ::fsync(fd) == 0;
  int reason = errno;
  if (::close(fd) != 0 && whole) {
    whole = false;
    reason = errno;
  }
  if (whole && std::rename(part.c_str(), path.c_str()) != 0) {
    whole = false;
    reason = errno;
  }
  if (!whole) {
    ::unlink(part.c_str());
    if (!quiet) reportWriteFailure(path, reason);
    return false;
  }
  syncFolderOf(path);
  return true;
}

void syncFolderOf(std::string const& path) noexcept {
  const size_t slash = path.rfind('/');
  char folder[4096];
  if (slash == std::string::npos) {
    folder[0] = '.';
    folder[1] = '\0';
  } else if (slash == 0) {
    folder[0] = '/';
    folder[1] = '\0';
  } else {
    if (slash >= sizeof folder) return;
    path.copy(folder, slash);
    folder[slash] = '\0';
  }
  const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// ---------------------------------------------------------------------------
// Durability of the result files

namespace {

struct TResultFiles {
  std::mutex mutex;
  std::vector<std::string> paths;
  std::unordered_set<std::string> known;
};

TResultFiles& resultFiles() {
  static TResultFiles files;
  return files;
}

}  // namespace

void noteResultFile(std::string const& path) {
  std::string p = pathFromStart(path);
  TResultFiles& r = resultFiles();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.known.insert(p).second) r.paths.push_back(std::move(p));
}

namespace {

// Each noted file, then its folder, by fsync.
bool syncEachFile(std::vector<std::string> const& paths) {
  bool ok = true;
  std::unordered_set<std::string> folders;
  for (std::string const& path : paths) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;  // removed since (a data set that did not count)
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      if (::fsync(fd) != 0 && errno != EINVAL) {
        reportWriteFailure(path, errno);
        ok = false;
      }
      const size_t slash = path.rfind('/');
      folders.insert(slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1));
    }
    ::close(fd);
  }
  for (std::string const& folder : folders) syncFolderOf(folder);
  return ok;
}

// The file systems that hold the noted files, each taken to disk whole by
// one syncfs: the files, their folders and their names at once, for the
// cost of one journal commit instead of one per file. False when syncfs is
// not there (the caller then goes file by file) or failed (reported).
bool syncFileSystems(std::vector<std::string> const& paths, bool& done) {
  done = false;
  std::vector<std::pair<dev_t, std::string>> systems;
  for (std::string const& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    bool known = false;
    for (auto const& s : systems) known = known || s.first == st.st_dev;
    if (!known) systems.emplace_back(st.st_dev, path);
  }
  bool ok = true;
  for (auto const& s : systems) {
    const int fd = ::open(s.second.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    if (::syncfs(fd) != 0) {
      const int e = errno;
      ::close(fd);
      if (e == ENOSYS) return true;
      reportWriteFailure(s.second, e);
      ok = false;
      continue;
    }
    ::close(fd);
  }
  done = true;
  return ok;
}

}  // namespace

namespace {

// Takes the file system of the results to disk on a thread of its own while
// the run goes on. Each committed data set asks for one syncfs, so that the
// journal commits of a long run are made beside its work and the sync at
// the end of the run waits for the last data sets only. A sync holds up the
// journal, and with it the files the run is making, so syncs are spaced: the
// first a second after the first request, the next ones at least a second
// apart and ten times as long as the last one took; a
// request made meanwhile replaces the one waiting. Only a hint: failures are
// left to the sync at the end, which reports them.
class TBackgroundSync {
 public:
  static TBackgroundSync& instance() {
    // Destroyed at the normal end of the process, which joins the thread.
    static TBackgroundSync sync;
    return sync;
  }
  ~TBackgroundSync() { finish(); }

  // Takes the descriptor `fd` of a file on the file system to take to disk
  // (closed once used or replaced).
  void request(int fd) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable() && !start()) {
      ::close(fd);
      return;
    }
    if (pending_ >= 0) ::close(pending_);
    pending_ = fd;
    wake_.notify_one();
  }

  // The thread ends (a request waiting is dropped: the caller syncs next)
  // and is joined; a later request starts a new one.
  void finish() noexcept {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!thread_.joinable()) return;
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_ >= 0) ::close(pending_);
    pending_ = -1;
    stopping_ = false;
  }

 private:
  // The thread starts with every signal blocked, so that the run's stop
  // signals reach the threads that handle them. False when it cannot start.
  bool start() noexcept {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    bool started = true;
    try {
      thread_ = std::thread(&TBackgroundSync::work, this);
    } catch (std::system_error const&) {
      started = false;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return started;
  }

  void work() noexcept {
    using Clock = std::chrono::steady_clock;
    constexpr auto kLeastGap = std::chrono::seconds(1);
    constexpr int kGapPerSyncTime = 10;
    std::unique_lock<std::mutex> lock(mutex_);
    // A run shorter than the gap is left to the sync at its end.
    Clock::time_point next = Clock::now() + kLeastGap;
    for (;;) {
      wake_.wait(lock, [this] { return pending_ >= 0 || stopping_; });
      wake_.wait_until(lock, next, [this] { return stopping_; });
      if (stopping_) return;
      const int fd = pending_;
      pending_ = -1;
      lock.unlock();
      const Clock::time_point start = Clock::now();
      ::syncfs(fd);
      ::close(fd);
      const Clock::time_point end = Clock::now();
      next = end + std::max<Clock::duration>(kLeastGap, kGapPerSyncTime * (end - start));
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  int pending_ = -1;
  bool stopping_ = false;
};

}  // namespace

void startWriteBack(std::string const& path) noexcept {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  TBackgroundSync::instance().request(fd);
}

bool syncResultFiles(bool fileByFile) {
  TBackgroundSync::instance().finish();
  TResultFiles& r = resultFiles();
  std::lock_guard<std::mutex> lock(r.mutex);
  bool ok = true, done = false;
  if (!fileByFile) ok = syncFileSystems(r.paths, done);
  if (!done) ok = syncEachFile(r.paths) && ok;
  r.paths.clear();
  r.known.clear();
  return ok;
}

// ---------------------------------------------------------------------------
// TDirectoryVisit

TDirectoryVisit::TDirectoryVisit() : savedPrefix_(g_visitPrefix) {
  startFd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (startFd_ < 0)
    std::cerr << "Unable to keep the current directory: " << std::strerror(errno) << std::endl;
}

TDirectoryVisit::~TDirectoryVisit() {
  if (away_ && !leave()) {
    std::cerr << "The run cannot go on in the wrong directory. Exiting program." << std::endl;
    std::exit(1);
  }
  if (startFd_ >= 0) ::close(startFd_);
}

bool TDirectoryVisit::enter(std::string const& dir) {
  if (startFd_ < 0) {
    std::cerr << "Unable to change into the directory \"" << dir
              << "\": the current directory is not kept" << std::endl;
    return false;
  }
  if (chdir(dir.c_str()) != 0) {
    std::cerr << "Unable to change into the directory \"" << dir << "\": " << std::strerror(errno)
              << std::endl;
    return false;
  }
  away_ = true;
  g_visitPrefix = (dir[0] == '/' ? dir : g_visitPrefix + dir) + "/";
  return true;
}

bool TDirectoryVisit::leave() {
  if (!away_) return true;
  if (fchdir(startFd_) != 0) {
    std::cerr << "Unable to change back to the starting directory: " << std::strerror(errno)
              << std::endl;
    return false;
  }
  away_ = false;
  g_visitPrefix = savedPrefix_;
  return true;
}
