// Image-sized blocks for the codec, the reconstruction and the colour reduction (coefficient planes,
// working rows, histograms). The pure libraries name only AllocBlock and FreeBlock; which heap
// answers them is the caller's choice: the calling thread's current BlockHeap (set for the length
// of a call with a BlockHeapScope), else the process's default, else malloc and free. The module
// decodes with the platform's global heap, so that its accounting and failure hooks see every
// block; the public library with the allocator its caller gave.
#pragma once

#include <cstddef>

namespace quorvane {

// A new block of at least `bytes` bytes, zero-filled when asked; null when it cannot be had.
void* AllocBlock(size_t bytes, bool zeroFill);
// Releases a block from AllocBlock; null is ignored.
void FreeBlock(void* address);

struct BlockHeap {
  void* (*allocate)(void* opaque, size_t bytes, bool zeroFill);  // null when the block cannot be had
  void (*release)(void* opaque, void* block);
  void* opaque;
};

// Makes `heap` answer AllocBlock and FreeBlock on this thread until the scope ends (scopes nest).
class BlockHeapScope {
 public:
  explicit BlockHeapScope(const BlockHeap* heap);
  ~BlockHeapScope();
  BlockHeapScope(const BlockHeapScope&) = delete;
  BlockHeapScope& operator=(const BlockHeapScope&) = delete;

 private:
  const BlockHeap* previous_;
};

// The heap a BlockHeapScope set on this thread, or null: what a worker thread takes over.
const BlockHeap* CurrentBlockHeap();

// The heap of threads without a scope (null: malloc and free). For programs that are all of one
// world, such as the module's test programs; set it before any block is taken.
void SetDefaultBlockHeap(const BlockHeap* heap);

}  // namespace quorvane
