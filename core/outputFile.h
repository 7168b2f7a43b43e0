// Output files whose failure is a failure of the run, and a visit of a
// folder that always returns to the folder it started from.
//
// Every output stream of the program is checked when it is opened, after it
// is written and when it is closed: a full disk or a folder in place of the
// file is a failure. A file counts as written only when its close
// succeeded. Each failure prints "Unable to write file <path>: <reason>"
// (the reason of the operating system) once, and is noted for the end of
// the run, which then stops with status 1. The reason is the errno of the
// write, flush or close that failed, taken where it failed.
#ifndef BRM_CORE_OUTPUTFILE_H
#define BRM_CORE_OUTPUTFILE_H

#include <sys/types.h>
#include <sys/uio.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

// "Unable to write file <path>: <reason>", the reason being strerror(errnum)
// and the path as the user finds it from the folder the run started in.
std::string writeFailureMessage(std::string const& path, int errnum);

// A path of the current folder as the user finds it from the folder the run
// started in: while a TDirectoryVisit is away, a relative path is put behind
// the folder visited ("m/m.brent_lhoods", "../m_DAFpop0.obs" becomes
// "m_DAFpop0.obs"); otherwise, and for absolute paths, it is returned as it
// is. Messages name files this way.
std::string pathFromStart(std::string const& path);

// Prints the message of a failed output file (a line on the error stream)
// and notes the failure. On the threads of a job it must be called with the
// console lock held (consoleMutex), and nothing is noted there: the caller
// carries the failure out of the job.
void reportWriteFailure(std::string const& path, int errnum);

// The failures noted since the start of the process (or the last clear);
// noted only outside the jobs of the thread pool.
void noteOutputFailure();
// Number of failures noted: a step that compares it before and after knows
// whether its own files failed.
long outputFailureCount();
bool outputFailed();
void clearOutputFailure();

// Whether the standard output took every write so far (a pipe whose reader
// went away, a full disk under a redirection do not). At the first failure
// found, "Unable to write to the standard output: <reason>" goes to the
// error stream and the failure is noted like that of an output file. A
// console whose failed write is not repeated by a write of one byte more
// (a passing failure) is not reported: only a console that still fails is.
// Main thread only, outside parallel regions.
bool consoleWritten();
// Whether the only output that failed so far is the standard output.
bool onlyConsoleFailed();

// The file buffer of an output file: a std::filebuf that keeps the reason
// (errno) of the first write, flush or close that failed, taken right where
// it failed, since the stream only learns of the failure later.
class TCheckedFileBuf : public std::filebuf {
 public:
  // The reason of the first failure (0: none since the last forget).
  int failureErrno() const { return failureErrno_; }
  void forgetFailure() { failureErrno_ = 0; }
  // Closes, keeping the reason when the close fails; null then.
  TCheckedFileBuf* closeChecked();
  // The descriptor of the open file, or -1 (closed, or a library whose file
  // buffer does not show it).
  int descriptor();
  // Writes the pieces to the descriptor by writev, after this buffer was
  // emptied: a short write goes on with what is left, an interrupted one is
  // repeated, and a failure is kept as the failures of the buffer are. The
  // pieces are used up in the process. False at a failure.
  bool writeGathered(int fd, iovec* pieces, int count);

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(char_type const* s, std::streamsize n) override;
  int sync() override;

 private:
  void noteFailure(int errnum) {
    if (failureErrno_ == 0 && errnum != 0) failureErrno_ = errnum;
  }
  int failureErrno_ = 0;
};

// The text of a file written behind, kept in order until a thread writes
// it: the stream's own text between two lists of pieces is held here, and
// tellp() gives the place in the file that the text has reached.
class TWriteBehindBuf : public std::streambuf {
 public:
  void start(std::streamoff at) {
    base_ = at;
    text_.clear();
  }
  // The text written since the last take, handed over (left empty).
  std::string take() {
    std::string t;
    t.swap(text_);
    base_ += static_cast<std::streamoff>(t.size());
    return t;
  }
  // Bytes of the file taken so far, from the place where writing behind
  // started, after `added` more bytes that went by pieces.
  void advance(size_t added) { base_ += static_cast<std::streamoff>(added); }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(char_type const* s, std::streamsize n) override;
  pos_type seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode which) override;

 private:
  std::streamoff base_ = 0;
  std::string text_;
};

// An output file stream that reports its own failures: at open, at every
// check after writing, and at close. Its owner checks and closes it. The
// destructor closes a file still open (and reports a failure).
//
// A file can be written behind (writeBehind()): what is written from then
// on is kept in order, and close() hands it to a thread of its own that
// writes it and closes the file while the caller goes on. The outcome is
// known at settle() (or at the next close(), discard() or the destruction,
// which wait for that thread): a failure is reported then, on the calling
// thread. Between close() and settle() the caller touches the stream only
// through these calls.
class TOutputFile : public std::ostream {
 public:
  TOutputFile();
  explicit TOutputFile(std::string const& path,
                       std::ios::openmode mode = std::ios::out | std::ios::trunc);
  ~TOutputFile() override;
  TOutputFile(TOutputFile const&) = delete;
  TOutputFile& operator=(TOutputFile const&) = delete;

  // Opens the file (closing, with its checks, one still open); false after
  // the report.
  bool open(std::string const& path, std::ios::openmode mode = std::ios::out | std::ios::trunc);
  // Open, or handed to its writing thread and not settled yet.
  bool is_open() const { return behindPending_ || buf_.is_open(); }
  // Flushes what was written; false after the report when a write failed.
  bool check();
  // Writes the pieces after what the stream holds, straight to the file
  // (writev) without copying them into its buffer. A failure puts the
  // stream in a failed state: the next check reports it with its reason.
  // The pieces are used up (TPieceWriter hands its own). Nothing is written
  // by a stream that already failed. Written behind, the pieces that lie in
  // [scratch, scratch + scratchSize) (a buffer the caller reuses) are
  // copied; every other piece is written from where it is, so its memory
  // must stay as it is until the file is settled.
  void writePieces(iovec* pieces, int count, char const* scratch = nullptr,
                   size_t scratchSize = 0);
  // From now on the file is written behind (see the class); what the
  // stream held so far goes to the file first. False (nothing changed) when
  // the file is not open whole or has no descriptor, or after the report of
  // a failed write.
  bool writeBehind();
  // Whether the file is written behind and not settled yet.
  bool writingBehind() const { return behind_ || behindPending_; }
  // Waits for the thread that writes the file behind and reports its
  // failure; the outcome of the close: true when every write and the close
  // succeeded. A file not written behind is closed as by close().
  bool settle();
  // Flushes and closes; true when every write and the close succeeded.
  bool close();
  // Removes the file this stream opened unless it was closed whole
  // (closing it first when it is open): a file whose content is known to be
  // incomplete is not left behind.
  void discard();

  std::string const& path() const { return path_; }
  // True once a failure of this file has been reported.
  bool failed() const { return failed_; }
  // True when the file was opened and then closed with every write done.
  bool written() const { return written_; }

 private:
  bool reportFailure(int errnum);
  // Whether the stream failed; the reason is the one taken where it failed.
  bool streamFailed(int& errnum);
  // The stream's text written behind since the last list of pieces, as a
  // piece of its own.
  void keepBehindText();
  // The pieces of one write of a piece writer, kept in order.
  void keepPiecesBehind(iovec const* pieces, int count, char const* scratch, size_t scratchSize);
  // Hands the text kept to the writing thread (or writes it here when no
  // thread can be had).
  void startWritingBehind();
  // The writes and the close of a file written behind; on its thread.
  void writeKeptPieces() noexcept;

  TCheckedFileBuf buf_;
  // Written behind: the pieces in file order, each a piece of the caller's
  // memory or of `behindOwned_` (an offset then, made a pointer when the
  // thread starts); `behindGroups_` ends of the writes (as many pieces).
  TWriteBehindBuf behindText_;
  struct TBehindPiece {
    char const* at;  // null: behindOwned_ + offset
    size_t offset, length;
  };
  bool behind_ = false;         // the stream's text goes to behindText_
  bool behindPending_ = false;  // handed over, the outcome not taken yet
  std::vector<TBehindPiece> behindPieces_;
  std::vector<size_t> behindGroups_;
  std::string behindOwned_;
  std::thread writer_;
  bool behindOk_ = true;   // set by the writing thread, read after the join
  int behindErrno_ = 0;
  std::string path_;
  bool failed_ = false;
  bool opened_ = false;
  bool written_ = false;
};

// Writes a whole text into a file (created or truncated); false after the
// report, the file that was not written whole removed.
bool writeTextFile(std::string const& path, std::string const& text);

// Replaces the file at `path` by a whole text: the text goes to a file of a
// unique name beside it ("<path>" + kPartFileMark + six letters), which is
// renamed over it once written whole and on disk (fsync, then the folder's), so that the file is whole at every moment and
// another run writing the same name never mixes its text into it. False
// when that failed (reported, unless `quiet`), the file then as it was and
// the part file removed. A part file that a killed run left behind is
// removed by the next run in that folder (isPartFileName).
bool replaceFileWhole(std::string const& path, std::string const& text, bool quiet = false);
// Removes the file at `path` when it is a regular file (not what a link or
// a device stands for): a result file of an earlier run.
void removeRegularFile(std::string const& path);
// What follows the name of the file replaced in the name of its part file.
// A name no user would give a file of theirs: a new run removes such files
// only.
constexpr char kPartFileMark[] = ".~brindlemoor-part.";
// The folder that holds `path` taken to disk (fsync), so that a file made
// or renamed in it stays after a power loss. Allocates nothing.
void syncFolderOf(std::string const& path) noexcept;
// Whether a file name is that of a part file of replaceFileWhole.
bool isPartFileName(std::string const& name);

// The files the run wrote are taken to disk once, at its end: each file is
// noted when it is opened (by its path from the folder the run started
// in), and syncResultFiles takes every noted file that is still there and
// the folders that hold them to disk, so that a run that ends with status 0
// has its results on disk: by one syncfs per file system that holds them
// (one journal commit for all of them), or with `fileByFile` (or where
// syncfs is missing) by an fsync of each file and then of each folder. False
// after the report of a file that could not be taken to disk.
void noteResultFile(std::string const& path);
bool syncResultFiles(bool fileByFile = false);
// Asks the kernel to start writing the file to disk, and a thread of the
// run to take its file system to disk meanwhile, without waiting for either
// (a hint: syncResultFiles, which ends that thread, then finds less to
// write).
void startWriteBack(std::string const& path) noexcept;

// The file-mode creation mask (umask) of the process, read once when the
// program is loaded, before any thread: a file made under a mode of its own
// (mkstemp's 0600) gets 0666 & ~fileCreationMask(), as a file opened
// plainly would. Setting the mask to read it would give the files that other
// threads create meanwhile the wrong mode.
mode_t fileCreationMask();

// A visit of a folder: keeps a descriptor of the current folder when it is
// made, changes into a folder with enter() and returns with fchdir, so that
// the return works whatever the length of the paths. leave() returns; the
// destructor returns when the visit is still away, and ends the process
// with status 1 after a message when that return fails (the run must not go
// on in the wrong folder). While away, pathFromStart knows the folder
// visited; visits are made on the main thread only, outside parallel
// regions.
class TDirectoryVisit {
 public:
  TDirectoryVisit();
  ~TDirectoryVisit();
  TDirectoryVisit(TDirectoryVisit const&) = delete;
  TDirectoryVisit& operator=(TDirectoryVisit const&) = delete;

  // True when the start folder is kept (else a message was written).
  bool ready() const { return startFd_ >= 0; }
  // Changes into the folder; false after a message.
  bool enter(std::string const& dir);
  // Back to the start folder; false after a message. Nothing to do when
  // not away.
  bool leave();
  bool away() const { return away_; }

 private:
  int startFd_ = -1;
  bool away_ = false;
  std::string savedPrefix_;  // where the start folder lies from the run's start folder
};

#endif
