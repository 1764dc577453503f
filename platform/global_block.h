// Image-sized buffers from the global heap: allocated fixed, used through the locked address,
// released by unlocking and freeing the block found from that address.
#pragma once

#include <cstddef>

#include "platform/win32.h"

// Returns the locked address of a new fixed block, zero-filled when asked; null when it cannot be had.
inline void* AllocGlobalBlock(size_t bytes, bool zeroFill) {
  HGLOBAL block = GlobalAlloc(zeroFill ? GPTR : GMEM_FIXED, bytes);
  return block ? GlobalLock(block) : nullptr;
}

// Releases a block obtained from AllocGlobalBlock; null is ignored.
inline void FreeGlobalBlock(void* address) {
  if (!address) return;
  HGLOBAL block = GlobalHandle(address);
  GlobalUnlock(block);
  GlobalFree(block);
}
