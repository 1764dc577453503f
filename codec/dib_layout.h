// The packed device-independent bitmap the decoder writes: a 40-byte header (the published
// BITMAPINFOHEADER layout, little-endian), an optional table of 256 four-byte colours (blue, green,
// red, 0), then bottom-up rows padded to a multiple of 4 bytes. Written here so that the codec
// needs no platform header; the module's side hands the same bytes to the window system.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane {

struct DibHeader {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
static_assert(sizeof(DibHeader) == 40, "the bitmap header is 40 bytes");

struct DibColour {
  uint8_t blue, green, red, reserved;
};

// Header and a full colour table, as a preview or an 8-bit DIB carries them.
struct DibInfo {
  DibHeader header;
  DibColour colours[256];
};

constexpr uint32_t kDibUncompressed = 0;  // BI_RGB
constexpr size_t kDibColourTableBytes = 256 * sizeof(DibColour);

}  // namespace quorvane
