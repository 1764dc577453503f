// Headless global heap: fixed blocks whose handle is their address, with accounting and fault injection.
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "platform/headless/test_hooks.h"
#include "platform/win32.h"

namespace {

struct GlobalHeap {
  std::unordered_map<void*, size_t> liveBlocks;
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
  size_t bytes = dwBytes ? dwBytes : 1;
  void* block = (uFlags & GMEM_ZEROINIT) ? std::calloc(1, bytes) : std::malloc(bytes);
  if (!block) return nullptr;
  heap.liveBlocks.emplace(block, bytes);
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
  heap.liveBytes -= found->second;
  heap.liveBlocks.erase(found);
  std::free(hMem);
  return nullptr;
}

size_t HeadlessLiveGlobalBlocks() { return Heap().liveBlocks.size(); }
size_t HeadlessLiveGlobalBytes() { return Heap().liveBytes; }
size_t HeadlessPeakGlobalBytes() { return Heap().peakBytes; }
void HeadlessResetPeakGlobalBytes() { Heap().peakBytes = Heap().liveBytes; }
size_t HeadlessGlobalAllocCount() { return Heap().allocCalls; }
void HeadlessFailGlobalAllocAfter(long countdown) { Heap().failCountdown = countdown; }
