#include "core/pieceWriter.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "core/outputFile.h"

TPieceWriter::TPieceWriter(std::ostream& os)
    : os_(os), file_(dynamic_cast<TOutputFile*>(&os)) {
  // The first write fills the file up to the next multiple of kChunk.
  const std::streamoff at = os.tellp();
  limit_ = at >= 0 ? kChunk - static_cast<size_t>(at % static_cast<std::streamoff>(kChunk))
                   : kChunk;
}

void TPieceWriter::write(char const* text) { write(text, std::strlen(text)); }

void TPieceWriter::write(char const* text, size_t n) { add(text, n, n < kCopyBelow); }

void TPieceWriter::copy(char const* text, size_t n) { add(text, n, true); }

void TPieceWriter::add(char const* text, size_t n, bool copied) {
  while (n > 0) {
    const size_t take = std::min(n, limit_ - pending_);
    addPiece(text, take, copied);
    text += take;
    n -= take;
    if (pending_ == limit_) {
      send();
      limit_ = kChunk;
    }
  }
}

void TPieceWriter::addPiece(char const* text, size_t n, bool copied) {
  assert(n > 0 && pending_ + n <= limit_ && "a piece fits in the write under way");
  // A full list of pieces (never with pieces of kCopyBelow bytes or more)
  // sends what it holds.
  if (numPieces_ == kMaxPieces) {
    limit_ -= pending_;
    send();
  }
  if (copied) {
    if (!copies_) copies_.reset(new char[kChunk]);
    // The copies of a write never exceed kChunk: they are part of its bytes.
    assert(copied_ + n <= kChunk && "the copies of a write fit in the buffer");
    char* to = copies_.get() + copied_;
    std::memcpy(to, text, n);
    copied_ += n;
    iovec* last = numPieces_ > 0 ? &pieces_[numPieces_ - 1] : nullptr;
    if (last && static_cast<char*>(last->iov_base) + last->iov_len == to) {
      last->iov_len += n;  // copies one after the other make one piece
    } else {
      pieces_[numPieces_++] = iovec{to, n};
    }
  } else {
    pieces_[numPieces_++] = iovec{const_cast<char*>(text), n};
  }
  pending_ += n;
}

void TPieceWriter::send() {
  if (numPieces_ > 0) {
    if (file_) {
      file_->writePieces(pieces_, numPieces_, copies_.get(), copies_ ? kChunk : 0);
    } else {
      for (int k = 0; k < numPieces_; ++k)
        os_.write(static_cast<char const*>(pieces_[k].iov_base),
                  static_cast<std::streamsize>(pieces_[k].iov_len));
    }
  }
  numPieces_ = 0;
  copied_ = 0;
  pending_ = 0;
}

void TPieceWriter::flush() {
  // The next write ends at the same multiple of kChunk as this one would.
  limit_ -= pending_;
  send();
  if (limit_ == 0) limit_ = kChunk;
}
