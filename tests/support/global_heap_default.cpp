// Compiled into every test program: the decoder's blocks come from the global heap, as in the module.
#include "memory/global_heap_blocks.h"

using namespace quorvane;

namespace {
const bool kGlobalHeapIsDefault = (SetDefaultBlockHeap(GlobalHeapBlocks()), true);
}  // namespace
