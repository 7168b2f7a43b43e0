// A long text written to a stream as the list of its pieces, the long
// pieces straight from the memory that holds them.
//
// A piece given with write() stays where it is until the writer is flushed
// or destroyed: the caller keeps that memory as it is until then. A piece
// given with copy() (a text that goes away, such as a row head built on the
// fly) is copied into the writer's own buffer, and so is any piece shorter
// than kCopyBelow, which costs less to copy than to hand to the kernel on
// its own. To a file written behind (TOutputFile::writeBehind) the pieces
// given with write() are written later, from where they are: their memory
// stays as it is until that file is settled.
//
// To an output file (TOutputFile) the pieces go by writev, in writes that
// end at multiples of 1 MiB in the file: the file gets its pages whole and
// in large pieces, which makes the write, and the truncation of the file
// when it is written again, much cheaper than writes that start and end
// inside pages, and the long pieces reach the kernel without a copy in user
// space. Every write is checked by the file (a short write is resumed, an
// interrupted one repeated, a failure noted for the file's next check). To
// any other stream the pieces go by its write(), in order.
#ifndef BRM_CORE_PIECEWRITER_H
#define BRM_CORE_PIECEWRITER_H

#include <sys/uio.h>

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>

class TOutputFile;

class TPieceWriter {
 public:
  // Pieces of this many bytes or more are written from the caller's memory.
  static constexpr size_t kCopyBelow = 4096;
  // The writes end at multiples of this many bytes in the file.
  static constexpr size_t kChunk = size_t{1} << 20;

  explicit TPieceWriter(std::ostream& os);
  ~TPieceWriter() { flush(); }
  TPieceWriter(TPieceWriter const&) = delete;
  TPieceWriter& operator=(TPieceWriter const&) = delete;

  // A piece that stays as it is until the next flush (or the destruction).
  void write(char const* text, size_t n);
  void write(std::string const& text) { write(text.data(), text.size()); }
  void write(char const* text);
  // A piece copied at once.
  void copy(char const* text, size_t n);
  void copy(std::string const& text) { copy(text.data(), text.size()); }
  // What is held so far goes to the stream.
  void flush();

 private:
  // Adds n bytes at `text` (copied or not) to the write under way, which
  // goes out whenever it reaches the next multiple of kChunk in the file.
  void add(char const* text, size_t n, bool copied);
  void addPiece(char const* text, size_t n, bool copied);
  void send();

  // Room for the pieces of one write: a write of kChunk bytes holds at
  // most kChunk / kCopyBelow whole pieces that are not copied, the two cut
  // ends of such pieces, and one run of copies between two of them.
  static constexpr int kMaxPieces = 2 * static_cast<int>(kChunk / kCopyBelow) + 8;

  std::ostream& os_;
  TOutputFile* file_;                 // os_ when it is an output file
  std::unique_ptr<char[]> copies_;    // kChunk bytes, made on the first copy
  size_t copied_ = 0;                 // bytes of copies_ used by the write under way
  iovec pieces_[kMaxPieces];
  int numPieces_ = 0;
  size_t pending_ = 0;                // bytes of the write under way
  size_t limit_ = kChunk;             // bytes up to the next multiple of kChunk
};

#endif
