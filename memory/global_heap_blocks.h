// The platform's global heap as a BlockHeap: blocks allocated fixed (zero-filled when asked), used
// through the locked address, released by the block found from that address.
#pragma once

#include "memory/block_memory.h"

namespace quorvane {

const BlockHeap* GlobalHeapBlocks();

}  // namespace quorvane
