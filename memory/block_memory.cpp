// AllocBlock and FreeBlock through the heap named, the process default, or malloc.
#include "memory/block_memory.h"

#include <cstdlib>

namespace quorvane {

namespace {
const BlockHeap* Default = nullptr;

const BlockHeap* HeapInUse(const BlockHeap* heap) { return heap ? heap : Default; }
}  // namespace

void SetDefaultBlockHeap(const BlockHeap* heap) { Default = heap; }

void* AllocBlock(const BlockHeap* named, size_t bytes, bool zeroFill) {
  if (const BlockHeap* heap = HeapInUse(named)) return heap->allocate(heap->opaque, bytes, zeroFill);
  if (bytes == 0) bytes = 1;
  return zeroFill ? std::calloc(bytes, 1) : std::malloc(bytes);
}

void FreeBlock(const BlockHeap* named, void* address) {
  if (!address) return;
  if (const BlockHeap* heap = HeapInUse(named)) {
    heap->release(heap->opaque, address);
  } else {
    std::free(address);
  }
}

}  // namespace quorvane
