// Files that gather the data sets of a run: committed pieces, roll-back by
// cutting, and a padded number of observations raised in place.
#include "core/collectingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>

#include "core/outputFile.h"

// A stream that failed, for example when it could not grow, is reported as std::bad_alloc instead
// of yielding a cut text.
std::string textOf(std::ostringstream const& os) {
  if (os.fail()) throw std::bad_alloc();
  return os.str();
}

// Digits of n, with negatives counted as 0: 1000 gives 4, 0 gives 1.
int decimalWidth(long long n) {
  if (n < 0) n = 0;
  int w = 1;
  while (n >= 10) {
    n /= 10;
    ++w;
  }
  return w;
}

// Right-aligns n in width characters with spaces: 7 at width 4 gives three spaces and 7. out must
// hold 24 bytes.
int paddedNumber(char* out, long long n, int width) {
  const int len = std::snprintf(out, 24, "%*lld", width, n < 0 ? 0 : n);
  return len < 0 ? 0 : len;
}

namespace {

// Writes all of the buffers at `offset`; false with errno.
bool writeAllAt(int fd, struct iovec* parts, int count, off_t offset) {
  // The caller's iovecs are advanced past a partial write: with parts of 10 and 5 bytes and 12
  // written, the first is dropped and the second starts 2 bytes in with 3 left.
  while (count > 0) {
    const ssize_t n = ::pwritev(fd, parts, count, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    offset += n;
    size_t left = static_cast<size_t>(n);
    while (count > 0 && left >= parts->iov_len) {
      left -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
  return true;
}

bool writeAt(int fd, char const* data, size_t size, off_t offset) {
  struct iovec part = {const_cast<char*>(data), size};
  return writeAllAt(fd, &part, 1, offset);
}

// Copies `size` bytes of `from` at `at` to the end of `to` through a buffer
// of the stack; false with errno.
bool copyBytes(int from, off_t at, off_t size, int to, off_t& toEnd) {
  // The copy goes 64 KiB at a time; a read that ends early (0 bytes) is an error reported as EIO.
  char buffer[1 << 16];
  while (size > 0) {
    const size_t want = size < static_cast<off_t>(sizeof buffer) ? static_cast<size_t>(size)
                                                                 : sizeof buffer;
    const ssize_t n = ::pread(from, buffer, want, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    if (!writeAt(to, buffer, static_cast<size_t>(n), toEnd)) return false;
    at += n;
    toEnd += n;
    size -= n;
  }
  return true;
}

}  // namespace

// Resets every state: committedEnd_ of -1 means nothing is committed, so rolling back a dirty file
// removes it.
void TCollectingFile::name(std::string const& path) {
  if (!path.empty()) noteResultFile(path);
  path_ = path;
  copyPath_ = path + kPartFileMark + "padoff";
  open_ = failed_ = dirty_ = false;
  tail_ = "";
  tailOnDisk_ = committedTail_ = false;
  end_ = 0;
  committedEnd_ = -1;
  countOffset_ = -1;
  width_ = 0;
  asked_ = rows_ = committedRows_ = 0;
  raisedRows_ = -1;
}

bool TCollectingFile::create(std::string const& head, char const* tail) {
  if (path_.empty()) return false;
  errno = 0;
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    failed_ = true;
    reportWriteFailure(path_, errno);
    return false;
  }
  ::close(fd);
  open_ = true;
  tail_ = tail ? tail : "";
  end_ = 0;
  if (!append(head)) {
    ::unlink(path_.c_str());
    open_ = false;
    return false;
  }
  // The head is the first commit point: a later rollBack cuts back to it rather than removing the
  // file.
  raiseCount();
  markCommitted();
  return true;
}

// Takes over a file written elsewhere as dirty with nothing committed, so a rollBack before
// markCommitted deletes it.
void TCollectingFile::adopt(std::string const& path) {
  name(path);
  open_ = true;
  dirty_ = true;
}

bool TCollectingFile::writePieceAndTail(char const* data, size_t size) {
  errno = 0;
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const size_t tailLen = std::strlen(tail_);
  struct iovec parts[2] = {{const_cast<char*>(data), size},
                           {const_cast<char*>(tail_), tailLen}};
  // The tail follows each piece, so end_ excludes it: with end_ 100, a 20-byte piece and a 5-byte
  // tail, the file is cut to 125 and end_ becomes 120.
  bool ok = writeAllAt(fd, parts, 2, end_);
  // A shorter tail than the one on disk leaves nothing behind it.
  if (ok) ok = ::ftruncate(fd, end_ + static_cast<off_t>(size + tailLen)) == 0;
  // errno of a failed write or cut is kept across close, unless close itself is the first failure.
  const int reason = errno;
  if (::close(fd) != 0 && ok) ok = false;
  else errno = reason;
  if (!ok) return false;
  end_ += static_cast<off_t>(size);
  tailOnDisk_ = tailLen > 0;
  return true;
}

bool TCollectingFile::append(std::string const& text) {
  if (!open_) return true;
  if (failed_) return false;
  dirty_ = true;
  // An empty piece writes nothing when the tail is already on disk or there is none; otherwise it
  // puts the tail in place.
  if (text.empty() && (tailOnDisk_ || tail_[0] == '\0')) return true;
  if (writePieceAndTail(text.data(), text.size())) return true;
  failed_ = true;
  reportWriteFailure(path_, errno != 0 ? errno : EIO);
  return false;
}

// The count field at offset is as wide as the asked number, so any count up to it can be rewritten
// in place without moving the rest of the file.
void TCollectingFile::noteCount(off_t offset, long long asked) {
  countOffset_ = offset;
  asked_ = asked;
  width_ = decimalWidth(asked);
  rows_ = committedRows_ = 0;
}

bool TCollectingFile::writeCount(long long n) noexcept {
  char text[24];
  const int len = paddedNumber(text, n, width_);
  // The number never spills over the text that follows it.
  assert(len == width_ && "the count fits its width");
  if (len != width_) return true;
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = writeAt(fd, text, static_cast<size_t>(len), countOffset_);
  const int reason = errno;
  ::close(fd);
  errno = reason;
  return ok;
}

bool TCollectingFile::raiseCount() {
  if (!open_ || countOffset_ < 0) return !failed_;
  if (failed_) return false;
  // Clamped to asked so it fits the field: with 500 asked and 620 rows, 500 is written.
  // raisedRows_ then tells rollBack that the disk differs from the committed count.
  const long long n = rows_ < asked_ ? rows_ : asked_;
  if (n == committedRows_) return true;
  errno = 0;
  if (!writeCount(n)) {
    failed_ = true;
    reportWriteFailure(path_, errno != 0 ? errno : EIO);
    return false;
  }
  raisedRows_ = n;
  return true;
}

void TCollectingFile::markCommitted() {
  if (!open_) return;
  if (countOffset_ >= 0) {
    // The body of a file written by another writer ends where the file
    // ends now.
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0) end_ = st.st_size - (tailOnDisk_ ? std::strlen(tail_) : 0);
    committedRows_ = rows_ < asked_ ? rows_ : asked_;
  } else if (!tailOnDisk_ && tail_[0] == '\0') {
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0) end_ = st.st_size;
  }
  raisedRows_ = -1;
  committedEnd_ = end_;
  committedTail_ = tailOnDisk_;
  dirty_ = false;
}

void TCollectingFile::rollBack() noexcept {
  if (!open_ || !dirty_) return;
  // Nothing committed yet: the whole file goes.
  if (committedEnd_ < 0) {
    ::unlink(path_.c_str());
    open_ = false;
    dirty_ = false;
    return;
  }
  bool ok = true;
  // Only a count raised since the commit needs rewriting.
  if (raisedRows_ >= 0 && countOffset_ >= 0) ok = writeCount(committedRows_);
  const size_t tailLen = committedTail_ ? std::strlen(tail_) : 0;
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) ok = false;
  if (fd >= 0) {
    if (::ftruncate(fd, committedEnd_ + static_cast<off_t>(tailLen)) != 0) ok = false;
    // The tail over what a failed piece may have left in its place.
    if (tailLen > 0 && !writeAt(fd, tail_, tailLen, committedEnd_)) ok = false;
    ::close(fd);
  }
  // Failures are only reported; the fields still return to the committed state so later pieces
  // follow the committed end.
  if (!ok)
    std::cerr << "Unable to cut the file " << path_.c_str()
              << " after its last whole data set: " << std::strerror(errno) << std::endl;
  end_ = committedEnd_;
  tailOnDisk_ = committedTail_;
  rows_ = committedRows_;
  raisedRows_ = -1;
  dirty_ = false;
}

void TCollectingFile::sealTail() {
  if (!open_ || failed_) return;
  // The tail joins the committed body: later pieces go after it and a rollBack no longer cuts it.
  if (tailOnDisk_) end_ += static_cast<off_t>(std::strlen(tail_));
  tailOnDisk_ = false;
  committedEnd_ = end_;
  committedTail_ = false;
}

void TCollectingFile::removePadding() noexcept {
  if (!open_ || countOffset_ < 0 || committedEnd_ < 0) return;
  // With 37 rows in a field of width 4, the two spaces before 37 are padding; a count that fills
  // its width leaves the file as it is.
  if (decimalWidth(committedRows_) == width_) return;  // no padding to remove
  const int from = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return;
  struct stat st {};
  const off_t whole = committedEnd_ + static_cast<off_t>(committedTail_ ? std::strlen(tail_) : 0);
  int to = -1;
  // Proceeds only when the file is exactly its committed length, so nothing uncommitted is copied.
  bool ok = ::fstat(from, &st) == 0 && st.st_size == whole;
  if (ok) {
    to = ::open(copyPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                st.st_mode & 07777);
    ok = to >= 0;
  }
  char digits[24];
  const int len = std::snprintf(digits, sizeof digits, "%lld", committedRows_);
  off_t at = 0;
  if (ok) ok = copyBytes(from, 0, countOffset_, to, at);
  if (ok) ok = len > 0 && writeAt(to, digits, static_cast<size_t>(len), at);
  at += len;
  const off_t rest = countOffset_ + width_;
  if (ok) ok = copyBytes(from, rest, whole - rest, to, at);
  if (ok) ok = ::fsync(to) == 0;
  if (to >= 0 && ::close(to) != 0) ok = false;
  ::close(from);
  // The copy replaces the file by rename only after it is whole and synced; on any failure the
  // copy is removed and the original stays.
  if (ok) ok = ::rename(copyPath_.c_str(), path_.c_str()) == 0;
  if (!ok && to >= 0) ::unlink(copyPath_.c_str());
}

void TCollectingFile::close() noexcept {
  rollBack();
  open_ = false;
}

// ---------------------------------------------------------------------------
// The run's files

TRunCollectingFiles::TSpectrumFile* TRunCollectingFiles::spectrumFile(std::string const& path) {
  for (auto& f : spectra)
    if (f->file.path() == path) return f.get();
  return nullptr;
}

template <class Visit>
void TRunCollectingFiles::forEach(Visit visit) {
  for (auto& f : spectra) visit(f->file);
  // Spectrum files first, then the three tree files, mrcaLines and the batch file.
  for (TCollectingFile* f : {&trees[0], &trees[1], &trees[2], &mrcaLines, &batchFile}) visit(*f);
}

bool TRunCollectingFiles::raiseCounts() {
  bool ok = true;
  forEach([&ok](TCollectingFile& f) {
    // The call comes before && so each dirty file is raised even after another failed.
    if (f.dirty()) ok = f.raiseCount() && ok;
  });
  return ok;
}

void TRunCollectingFiles::markCommitted() {
  forEach([](TCollectingFile& f) {
    if (f.dirty()) f.markCommitted();
  });
}

void TRunCollectingFiles::rollBack() noexcept {
  forEach([](TCollectingFile& f) { f.rollBack(); });
}

TRunCollectingFiles& collectingFiles() {
  // Created on first call and shared by the whole run.
  static TRunCollectingFiles files;
  return files;
}
