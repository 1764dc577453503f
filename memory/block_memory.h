// Image-sized blocks for the codec, the reconstruction and the colour reduction (coefficient planes,
// working rows, histograms). Every block is taken from a heap that the caller names: the decode's
// comes from its record (DecoderState::heap), the quantizer's from its state, so that a decode's
// blocks always reach the heap its caller chose, on whatever thread they are taken. The module
// decodes with the platform's global heap, so that its accounting and failure hooks see every
// block; the public library with the allocator its caller gave.
#pragma once

#include <cstddef>

namespace quorvane {

struct BlockHeap {
  void* (*allocate)(void* opaque, size_t bytes, bool zeroFill);  // null when the block cannot be had
  void (*release)(void* opaque, void* block);
  void* opaque;
};

// A new block of at least `bytes` bytes from heap, zero-filled when asked; null when it cannot be
// had. A null heap is the process's default heap (SetDefaultBlockHeap), else malloc and free.
void* AllocBlock(const BlockHeap* heap, size_t bytes, bool zeroFill);
// Releases a block from AllocBlock on the same heap; a null block is ignored.
void FreeBlock(const BlockHeap* heap, void* address);

// The heap that a null heap names (null: malloc and free). For programs that are all of one
// world, such as the module's test programs; set it before any block is taken.
void SetDefaultBlockHeap(const BlockHeap* heap);

}  // namespace quorvane
