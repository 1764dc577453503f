// The global heap behind AllocBlock, for the module and the programs that test it.
#include "memory/global_heap_blocks.h"

#include "platform/global_block.h"

namespace quorvane {

namespace {
void* Allocate(void*, size_t bytes, bool zeroFill) { return AllocGlobalBlock(bytes, zeroFill); }
void Release(void*, void* block) { FreeGlobalBlock(block); }
const BlockHeap kGlobalHeap = {Allocate, Release, nullptr};
}  // namespace

const BlockHeap* GlobalHeapBlocks() { return &kGlobalHeap; }

}  // namespace quorvane
