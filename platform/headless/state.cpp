// The headless window system's process-wide state, its handles, fault injection and reset.
#include <algorithm>

#include "platform/headless/window_system.h"

namespace headless {

namespace {

State*& StatePointer() {
  static State* state = nullptr;  // never destroyed: module code may still call in during exit
  return state;
}

// Handles below this value are the fixed stock objects and cursors.
constexpr uintptr_t kFirstHandle = 0x10000;
constexpr uintptr_t kHandleStep = 4;

}  // namespace

State& TheState() {
  State*& state = StatePointer();
  if (!state) {
    state = new State;
    AddStockObjects(*state);
  }
  return *state;
}

void ResetWindowState() {
  State*& state = StatePointer();
  delete state;
  state = nullptr;
  (void)TheState();
}

uintptr_t NewHandleValue() {
  static uintptr_t next = kFirstHandle;
  uintptr_t value = next;
  next += kHandleStep;
  return value;
}

bool FaultDue(HeadlessFault fault) {
  long& countdown = TheState().failCountdown[static_cast<size_t>(fault)];
  if (countdown < 0) return false;
  return countdown-- == 0;
}

void Surface::Resize(int newWidth, int newHeight) {
  std::vector<COLORREF> resized(static_cast<size_t>(newWidth) * static_cast<size_t>(newHeight), RGB(255, 255, 255));
  int keepWidth = std::min(width, newWidth);
  int keepHeight = std::min(height, newHeight);
  for (int y = 0; y < keepHeight; ++y) {
    std::copy_n(&pixels[static_cast<size_t>(y) * width], keepWidth, &resized[static_cast<size_t>(y) * newWidth]);
  }
  pixels.swap(resized);
  width = newWidth;
  height = newHeight;
}

}  // namespace headless

using namespace headless;

void HeadlessReset() {
  ResetWindowState();
  HeadlessFailGlobalAllocAfter(-1);
}

bool HeadlessSetDisplayBitsPerPixel(int bitsPerPixel) {
  static const int kDepths[] = {8, 12, 15, 16, 24, 32};
  if (std::find(std::begin(kDepths), std::end(kDepths), bitsPerPixel) == std::end(kDepths)) return false;
  TheState().displayBits = bitsPerPixel;
  return true;
}

int HeadlessDisplayBitsPerPixel() { return TheState().displayBits; }

void HeadlessFailAfter(HeadlessFault fault, long countdown) {
  TheState().failCountdown[static_cast<size_t>(fault)] = countdown < 0 ? -1 : countdown;
}

namespace {

HeadlessPixels PixelsOf(const Surface& surface) {
  HeadlessPixels pixels;
  pixels.width = surface.width;
  pixels.height = surface.height;
  pixels.pixels = surface.pixels;
  return pixels;
}

}  // namespace

HeadlessPixels HeadlessWindowPixels(HWND window) {
  auto found = TheState().windows.find(window);
  return found == TheState().windows.end() ? HeadlessPixels{} : PixelsOf(found->second.surface);
}

HeadlessPixels HeadlessDcPixels(HDC dc) {
  auto found = TheState().dcs.find(dc);
  if (found == TheState().dcs.end()) return HeadlessPixels{};
  Surface* surface = DcSurface(found->second);
  return surface ? PixelsOf(*surface) : HeadlessPixels{};
}

void HeadlessFillWindow(HWND window, COLORREF colour) {
  auto found = TheState().windows.find(window);
  if (found == TheState().windows.end()) return;
  std::fill(found->second.surface.pixels.begin(), found->second.surface.pixels.end(), colour & 0x00FFFFFF);
}
