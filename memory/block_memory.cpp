// AllocBlock and FreeBlock through the calling thread's heap, the process default, or malloc.
#include "memory/block_memory.h"

#include <cstdlib>

namespace quorvane {

namespace {
thread_local const BlockHeap* Current = nullptr;
const BlockHeap* Default = nullptr;

const BlockHeap* HeapInUse() { return Current ? Current : Default; }
}  // namespace

BlockHeapScope::BlockHeapScope(const BlockHeap* heap) : previous_(Current) { Current = heap; }
BlockHeapScope::~BlockHeapScope() { Current = previous_; }

const BlockHeap* CurrentBlockHeap() { return Current; }

void SetDefaultBlockHeap(const BlockHeap* heap) { Default = heap; }

void* AllocBlock(size_t bytes, bool zeroFill) {
  if (const BlockHeap* heap = HeapInUse()) return heap->allocate(heap->opaque, bytes, zeroFill);
  if (bytes == 0) bytes = 1;
  return zeroFill ? std::calloc(bytes, 1) : std::malloc(bytes);
}

void FreeBlock(void* address) {
  if (!address) return;
  if (const BlockHeap* heap = HeapInUse()) {
    heap->release(heap->opaque, address);
  } else {
    std::free(address);
  }
}

}  // namespace quorvane
