// Shared pieces of the module's tests: a fixture that loads the module file afresh for each test
// and checks afterwards that nothing was left alive, COD files to stream, and readers of what the
// window system recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/host.h"
#include "platform/headless/test_hooks.h"

// A COD file with a smooth picture: random low-band values, no detail coefficients.
struct SmoothImage {
  int minor = 5;
  uint16_t colourType = 62;
  int16_t width = 96, height = 64;
  uint16_t levels = 4;
  unsigned seed = 1;
  size_t padTo = 0;  // bytes of padding after the streams, up to this file size
  int16_t lumaStep = 0;  // dequantisation step of the luminance low band; 0: a gentle default
};
std::vector<uint8_t> SmoothCod(const SmoothImage& image);

// Writes bytes to a new temporary file, removed when the test's fixture ends.
std::string TempFile(const std::vector<uint8_t>& bytes);

// The packed DIB that the decoder makes of the file with this palette mode (the module's own
// result, decoded in the test program with the same codec).
std::vector<uint8_t> ReferenceDib(const std::vector<uint8_t>& file, bool palette, bool dither, int16_t bpp);
// The colour of DIB pixel (x, y), y counted from the top, as a COLORREF.
COLORREF DibPixel(const std::vector<uint8_t>& dib, int x, int y);

// Readings of the wall clock (milliseconds since the epoch) that the next clock reads answer, in
// order, before the real clock answers again; the module reads it at the start and the end of a
// stream's decode. What a test leaves queued is dropped when it ends. (plugin_tests only.)
void QueueClockReadings(std::initializer_list<int64_t> millisecondsSinceEpoch);
size_t QueuedClockReadings();

struct Box {
  std::string text, caption;
  UINT type;
  bool operator==(const Box& other) const {
    return text == other.text && caption == other.caption && type == other.type;
  }
};
std::vector<Box> MessageBoxesShown();
void PrintTo(const Box& box, std::ostream* out);

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Unloads the module and loads it again (back to its state at load), keeping the window system.
  void ReloadModule();
  // A new embedded instance with these parameters; fails the test when refused.
  HostInstance& NewInstance(const EmbedParameters& parameters = {}, uint16_t mode = NP_EMBED);
  // A new instance with a window of this size, given the file to show.
  HostInstance& ShowFile(const std::vector<uint8_t>& file, int width, int height, HWND* window,
                         const EmbedParameters& parameters = {});
  // Right click in the window choosing this command (0: none); the menu tracked, if any.
  const HeadlessTrackedMenu* RightClick(HWND window, UINT command);
  // The information box's text after choosing "Image Info ".
  std::string ImageInfo(HWND window);

  BrowserHost host;
  std::vector<std::unique_ptr<HostInstance>> instances;
  std::vector<HWND> windows;
};
