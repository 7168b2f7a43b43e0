// Line-by-line reading of observed spectrum files with the checks every
// record goes through: whole lines of any length, cut into lines and words
// as every input file is (core/inputText.h: CR-LF line ends, a byte-order
// mark, "//" and "#" comments), counts that are finite and not negative,
// records of exactly the expected size and nothing after the last record.
// Every failure is reported once, naming the file and the line.
#ifndef BRM_SFS_OBSFILE_H
#define BRM_SFS_OBSFILE_H

#include <string>

#include "core/inputText.h"

class TObsFileCursor {
 public:
  std::string name;  // the file as opened
  long lineNumber;   // 1-based number of the current line, 0 before the first

  TObsFileCursor() : lineNumber(0), pos_(0), size_(0) {}

  // Opens the file; false (no message) when it cannot be opened.
  bool open(std::string const& fileName);
  // Size of the file in bytes (0 when unknown).
  long long fileSize() const { return size_; }

  // Reads the next line into the current line, its comment cut; false at
  // the end of the file.
  bool nextLine();
  // The next line that holds something else than blanks and comments; false
  // at the end.
  bool nextNonBlankLine();
  // After the last record: true when only blank and comment lines are left,
  // and then the warnings held back for the file are written. Otherwise
  // false after a message at the first line that holds something, saying
  // `why`: a file refused is not warned about.
  bool finish(std::string const& why);
  // Next blank-separated token of the current line; false when none is left.
  bool token(std::string& t);
  // True when the rest of the current line holds a token that reads as a
  // number (a cell too many).
  bool numberLeftOnLine();
  // True when nothing but blanks is left on the current line.
  bool lineDone();

  // Line 1: the number of observations, an integer of at least 1. The rest
  // of the line is free text.
  bool readObservationCount(int& n);
  // Reads one count from the current line; false after a message when the
  // line holds no further token or when it is not a finite count >= 0.
  bool readCount(double& value, const char* what);
  // The same, going on to the next lines while the current one is used up.
  bool readCountAcrossLines(double& value, const char* what);

  // Checks of the cells of a record, each off until its run reader turns it
  // on for the file:
  // - a minor-allele file holds no sites in a cell that stands for more
  //   copies than half the sampled genes (an unfolded spectrum given as a
  //   folded one); `hint` says what to do instead;
  // - a monomorphic cell of 0 is warned of once per file: the likelihood then
  //   leaves out the number of sites.
  void expectFoldedCells(long sampledGenes, std::string const& hint);
  void watchMonomorphicCell() { watchMonomorphic_ = true; }
  // False after the message when `value` sites stand in a cell of
  // `copies` minor-allele copies that a folded spectrum cannot hold.
  bool checkFoldedCell(long copies, double value, std::string const& what) const;
  // Warns once per file when the monomorphic cell `what` holds no site
  // (written by finish, once the whole file is read).
  void checkMonomorphicCell(double value, std::string const& what);
  // A derived-allele spectrum's last cell (the derived allele carried by
  // every sampled gene) is 0 under the model: sites there are warned of once
  // per file, with what they do to the likelihood (by finish).
  void watchFixedCell() { watchFixed_ = true; }
  void checkFixedCell(double value, std::string const& what);

  // Reports an error at the current line: "Unable to read observed SFS file
  // "<name>", line <n>: <why>".
  bool fail(std::string const& why) const;

 private:
  TInputLines lines_;  // the whole file, read at open
  std::string text_;   // the current line, without its comment
  std::string heldWarnings_;  // written by finish
  size_t pos_;
  long long size_;
  long foldedGenes_ = -1;  // sampled genes of a folded file, -1 when not checked
  std::string foldedHint_;
  bool watchMonomorphic_ = false;
  bool warnedMonomorphic_ = false;
  bool watchFixed_ = false;
  bool warnedFixed_ = false;
};

// Text of a count: the shortest form naming it in messages.
std::string obsNumberText(double v);

#endif  // BRM_SFS_OBSFILE_H
