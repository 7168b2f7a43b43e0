// Memory handed out in order from a few large chunks and taken back all at
// once: the states of the chromosomes kept in memory for one data set. The
// chunks stay with the arena from one data set to the next, so that a data
// set reuses pages already mapped instead of allocating and faulting in
// fresh ones chromosome by chromosome. Where the system offers it, the
// chunks ask for huge pages.
#ifndef BRM_CORE_BLOCKARENA_H
#define BRM_CORE_BLOCKARENA_H

#include <cstddef>
#include <vector>

class TBlockArena {
 public:
  TBlockArena() = default;
  TBlockArena(TBlockArena const&) = delete;
  TBlockArena& operator=(TBlockArena const&) = delete;
  ~TBlockArena() { release(); }

  // A block of `bytes` bytes aligned for any number type, unset; null when
  // no chunk can hold it and none can be allocated.
  void* take(size_t bytes);
  // Every block taken so far is given back; the chunks are kept.
  void clear();
  // Every chunk is freed.
  void release();
  // Bytes in the blocks taken since the last clear.
  size_t bytesTaken() const { return taken; }

 private:
  struct Chunk {
    char* data;
    size_t size;
    size_t used;
  };
  // A chunk of at least `bytes` bytes after the last one; false when it
  // cannot be allocated.
  bool addChunk(size_t bytes);

  std::vector<Chunk> chunks;
  size_t current = 0;  // the chunk blocks are taken from
  size_t taken = 0;
};

#endif
