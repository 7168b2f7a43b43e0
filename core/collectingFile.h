// A file that gathers the data sets of a run one after the other: the
// spectrum files with one observation per data set, the tree files, the
// MRCA file, the Korvanel batch file. What a data set adds to it is on disk
// at once but is only part of the file once the data set commits; until
// then, and on every way out that does not commit, it is rolled back by
// cutting the file where its last committed data set ended.
//
// The file may carry a number of observations in its head, written padded
// to the width of the number asked for and raised in place at each commit,
// so that a run killed at any moment never leaves a file claiming more
// observations than it holds. It may also carry a tail (the "end;" line of
// a tree file) that always ends it: every piece is written together with
// the tail in one write.
//
// The roll-back and the removal of the padding allocate nothing (the names
// they need are made when the file is named), so that they can run while
// the stack unwinds from a shortage of memory.
#ifndef BRM_CORE_COLLECTINGFILE_H
#define BRM_CORE_COLLECTINGFILE_H

#include <sys/types.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

class TCollectingFile {
 public:
  TCollectingFile() = default;
  TCollectingFile(TCollectingFile const&) = delete;
  TCollectingFile& operator=(TCollectingFile const&) = delete;

  // Names the file (and the copy that takes its padding off); forgets what
  // was known of an earlier file.
  void name(std::string const& path);
  std::string const& path() const { return path_; }
  bool named() const { return !path_.empty(); }

  // Creates the file (truncating one that is there) holding `head` and the
  // tail, written whole, and committed; a file that cannot be written whole
  // is removed. False after the report.
  bool create(std::string const& head, char const* tail = "");
  // A file that another writer started (its head written by a stream):
  // nothing of it is committed yet, so a roll-back removes it.
  void adopt(std::string const& path);
  // Whether the file was created or adopted and is not closed.
  bool isOpen() const { return open_; }

  // Appends a piece (uncommitted) followed by the tail, in one write; false
  // after the report. A file that failed takes nothing more.
  bool append(std::string const& text);
  // Another writer wrote rows to the file: one more observation.
  void rowWritten() { ++rows_; dirty_ = true; }
  // A writer of the file failed (reported there).
  void noteFailure() { failed_ = true; dirty_ = true; }
  bool failed() const { return failed_; }

  // The head holds the number of observations at `offset`, asked for in all
  // `asked`: it was written as 0 padded to the width of `asked`.
  void noteCount(off_t offset, long long asked);
  bool counted() const { return countOffset_ >= 0; }

  // Whether something was added since the last commit.
  bool dirty() const { return dirty_; }

  // The first step of a commit: the number of observations raised in
  // place to the rows written. False after the report.
  bool raiseCount();
  // The last step: what was added is part of the file.
  void markCommitted();
  // Back to the last commit: the number of observations as it was, the file
  // cut after the last committed piece (and its tail), or removed when
  // nothing was ever committed. Allocates nothing.
  void rollBack() noexcept;

  // The tail becomes part of what is committed (the block of trees is
  // closed); a later piece brings its own tail again.
  void sealTail();
  // The number of observations without its padding, rewritten through a
  // copy renamed over the file; where that fails the padded number stays
  // (a reader takes it). Allocates nothing.
  void removePadding() noexcept;
  // Rolls back what is not committed, and forgets the file.
  void close() noexcept;

 private:
  bool writePieceAndTail(char const* data, size_t size);
  bool writeCount(long long n) noexcept;

  std::string path_;
  std::string copyPath_;       // the copy that takes the padding off
  bool open_ = false;
  bool failed_ = false;
  bool dirty_ = false;
  char const* tail_ = "";
  bool tailOnDisk_ = false;    // the tail follows the body on disk
  bool committedTail_ = false; // ... and did at the last commit
  off_t end_ = 0;              // end of the body (before the tail)
  off_t committedEnd_ = -1;    // end of the body at the last commit (-1: none)
  off_t countOffset_ = -1;
  int width_ = 0;
  long long asked_ = 0;
  long long rows_ = 0;         // observations written
  long long committedRows_ = 0;
  long long raisedRows_ = -1;  // the number raised by a commit under way
};

// The text of a stream built in memory; a stream that failed (a text that
// could not grow: the stream takes the shortage of memory for a failure of
// its own) passes the shortage on as std::bad_alloc.
std::string textOf(std::ostringstream const& os);

// Width of a number in decimal, and the number padded with blanks to a
// width, into a buffer of at least 24 characters; the length written.
int decimalWidth(long long n);
int paddedNumber(char* out, long long n, int width);


// The files of the run under way that gather its data sets: the spectrum
// files that collect one observation per data set, the tree files, the
// MRCA file of the data sets and the Korvanel batch file of the iteration.
// A data set adds to any of them and commits or rolls back all of them at
// once (TDataSetOutput). Main thread only.
class TRunCollectingFiles {
 public:
  struct TSpectrumFile {
    TCollectingFile file;
    // The site-count file gathers the rows of every iteration of the run:
    // its number stays padded, and the file noted, from one data-set loop
    // to the next.
    bool continues = false;
  };

  TCollectingFile trees[3];  // generations, mutations, ascertained sites
  TCollectingFile mrcaLines;
  TCollectingFile batchFile;
  std::vector<std::unique_ptr<TSpectrumFile>> spectra;
  // Whether a loop over data sets counts the observations of the files it
  // collects (else a writer writes the number asked for, as a header says).
  bool countingObservations = false;

  TSpectrumFile* spectrumFile(std::string const& path);
  // Every file of the run, the spectrum files first: a new kind of file
  // that collects the data sets is a member above and a name here.
  template <class Visit>
  void forEach(Visit visit);
  // Every file with something added since its last commit: the counts
  // raised (false after the report), then marked committed, or rolled back.
  bool raiseCounts();
  void markCommitted();
  void rollBack() noexcept;
};

TRunCollectingFiles& collectingFiles();

#endif  // BRM_CORE_COLLECTINGFILE_H
