// Headless global heap: fixed blocks whose handle is their address, with accounting and fault injection.
//
// Freed blocks of image size are kept for reuse, as a heap keeps its free pages: a decode asks for
// the same planes, buffers and bitmap as the one before it, and fresh memory costs a page fault
// per 4 KiB on first touch. A kept block is not live: GlobalLock, GlobalHandle and GlobalFree refuse
// it as they refuse any freed block, and the accounting counts only live blocks.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/headless/test_hooks.h"
#include "platform/win32.h"

namespace {

// Under AddressSanitizer freed blocks go back to the C heap at once, so that a use after free is
// still caught.
#if defined(__SANITIZE_ADDRESS__)
#define QUORVANE_KEEP_FREED_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVANE_KEEP_FREED_BLOCKS 0
#endif
#endif
#ifndef QUORVANE_KEEP_FREED_BLOCKS
#define QUORVANE_KEEP_FREED_BLOCKS 1
#endif

constexpr size_t kKeptMinimum = 16 * 1024;        // smaller blocks go back to the C heap
constexpr size_t kKeptLimitBytes = 32 * 1024 * 1024;
constexpr size_t kKeptLimitBlocks = 32;

struct Block {
  size_t bytes;     // as asked for
  size_t capacity;  // as allocated
};

struct KeptBlock {
  void* address;
  size_t capacity;
};

struct GlobalHeap {
  std::unordered_map<void*, Block> liveBlocks;
  std::vector<KeptBlock> kept;  // oldest first
  size_t keptBytes = 0;
  long freshPattern = -1;  // 16-bit pattern for blocks not zero-filled, or -1
  size_t liveBytes = 0;
  size_t peakBytes = 0;  // most live bytes since the last HeadlessResetPeakGlobalBytes
  size_t allocCalls = 0;
  long failCountdown = -1;
};

GlobalHeap& Heap() {
  static GlobalHeap* heap = new GlobalHeap;  // never destroyed: blocks may be freed during exit
  return *heap;
}

}  // namespace

HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  GlobalHeap& heap = Heap();
  ++heap.allocCalls;
  if (heap.failCountdown >= 0 && heap.failCountdown-- == 0) return nullptr;
  const size_t bytes = dwBytes ? dwBytes : 1;
  const bool zeroFill = (uFlags & GMEM_ZEROINIT) != 0;
  void* block = nullptr;
  size_t capacity = bytes;
  if (bytes >= kKeptMinimum) {
    // The smallest kept block that holds the request without wasting more than a quarter of it.
    auto best = heap.kept.end();
    for (auto k = heap.kept.begin(); k != heap.kept.end(); ++k)
      if (k->capacity >= bytes && k->capacity - bytes <= bytes / 4 && (best == heap.kept.end() || k->capacity < best->capacity))
        best = k;
    if (best != heap.kept.end()) {
      block = best->address;
      capacity = best->capacity;
      heap.keptBytes -= capacity;
      heap.kept.erase(best);
      if (zeroFill) std::memset(block, 0, bytes);
    }
  }
  if (!block) block = zeroFill ? std::calloc(1, bytes) : std::malloc(bytes);
  if (!block) return nullptr;
  if (!zeroFill && heap.freshPattern >= 0) {
    uint8_t* p = static_cast<uint8_t*>(block);
    for (size_t i = 0; i < bytes; ++i) p[i] = uint8_t(i % 2 ? heap.freshPattern >> 8 : heap.freshPattern);
  }
  heap.liveBlocks.emplace(block, Block{bytes, capacity});
  heap.liveBytes += bytes;
  if (heap.liveBytes > heap.peakBytes) heap.peakBytes = heap.liveBytes;
  return block;
}

LPVOID WINAPI GlobalLock(HGLOBAL hMem) {
  return Heap().liveBlocks.count(hMem) ? hMem : nullptr;
}

BOOL WINAPI GlobalUnlock(HGLOBAL hMem) {
  return FALSE;  // fixed blocks have no lock count
}

HGLOBAL WINAPI GlobalHandle(LPCVOID pMem) {
  void* address = const_cast<void*>(pMem);
  return Heap().liveBlocks.count(address) ? address : nullptr;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL hMem) {
  GlobalHeap& heap = Heap();
  auto found = heap.liveBlocks.find(hMem);
  if (found == heap.liveBlocks.end()) return hMem;  // not a live block: the call fails
  const Block block = found->second;
  heap.liveBytes -= block.bytes;
  heap.liveBlocks.erase(found);
  if (!QUORVANE_KEEP_FREED_BLOCKS || block.capacity < kKeptMinimum) {
    std::free(hMem);
    return nullptr;
  }
  heap.kept.push_back({hMem, block.capacity});
  heap.keptBytes += block.capacity;
  while (heap.keptBytes > kKeptLimitBytes || heap.kept.size() > kKeptLimitBlocks) {
    heap.keptBytes -= heap.kept.front().capacity;
    std::free(heap.kept.front().address);
    heap.kept.erase(heap.kept.begin());
  }
  return nullptr;
}

size_t HeadlessLiveGlobalBlocks() { return Heap().liveBlocks.size(); }
size_t HeadlessLiveGlobalBytes() { return Heap().liveBytes; }
size_t HeadlessPeakGlobalBytes() { return Heap().peakBytes; }
void HeadlessResetPeakGlobalBytes() { Heap().peakBytes = Heap().liveBytes; }
size_t HeadlessGlobalAllocCount() { return Heap().allocCalls; }
void HeadlessFailGlobalAllocAfter(long countdown) { Heap().failCountdown = countdown; }
void HeadlessFillFreshGlobalBlocks(long pattern) { Heap().freshPattern = pattern < 0 ? -1 : pattern & 0xFFFF; }
