/*
 * Hands out 64-byte-aligned blocks in order from chunks kept until release. take seeks room from
 * the current chunk onward and adds a chunk only when none fits; clear rewinds all chunks for
 * reuse.
 */
#include "core/blockArena.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constexpr size_t kAlign = 64;
constexpr size_t kHugePage = size_t{2} << 20;
// Chunks double from 2 MB up to 64 MB; a larger block gets a chunk of its
// own size.
constexpr size_t kFirstChunk = kHugePage;
constexpr size_t kLargestChunk = size_t{64} << 20;

size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

void* TBlockArena::take(size_t bytes) {
  const size_t need = roundUp(bytes > 0 ? bytes : 1, kAlign);
  // Rounding a size near the top of size_t wraps to a smaller number; such a request gets null.
  if (need < bytes) return nullptr;  // beyond the range of size_t
  while (current < chunks.size()) {
    Chunk& c = chunks[current];
    if (c.size - c.used >= need) {
      void* block = c.data + c.used;
      c.used += need;
      taken += need;
      return block;
    }
    // The rest of a chunk that was skipped stays unused until clear.
    ++current;
  }
  if (!addChunk(need)) return nullptr;
  Chunk& c = chunks.back();
  c.used = need;
  taken += need;
  return c.data;
}

bool TBlockArena::addChunk(size_t bytes) {
  size_t size = kFirstChunk;
  // One doubling per existing chunk: with two chunks the third gets 8 MB, and from the sixth on
  // each gets 64 MB.
  for (size_t i = 0; i < chunks.size() && size < kLargestChunk; ++i) size *= 2;
  if (size < bytes) size = roundUp(bytes, kHugePage);
  if (size < bytes) return false;
  void* data = nullptr;
  if (posix_memalign(&data, kHugePage, size) != 0 || data == nullptr) return false;
#ifdef MADV_HUGEPAGE
  madvise(data, size, MADV_HUGEPAGE);  // a hint: without huge pages the chunk still works
#endif
  try {
    chunks.push_back(Chunk{static_cast<char*>(data), size, 0});
  } catch (std::bad_alloc const&) {
    std::free(data);
    return false;
  }
  current = chunks.size() - 1;
  return true;
}

void TBlockArena::clear() {
  for (Chunk& c : chunks) c.used = 0;
  current = 0;
  taken = 0;
}

void TBlockArena::release() {
  for (Chunk& c : chunks) std::free(c.data);
  chunks.clear();
  current = 0;
  taken = 0;
}
