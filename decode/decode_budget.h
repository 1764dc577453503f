// What a decode costs at its peak, from the header's sizes alone, and the budget that the module
// and the library's default limits hold every decode to.
#pragma once

#include <cstdint>

namespace quorvane {

// The budget. A file the module takes is under 80000 bytes, 640000 bits: at 64 megapixels that is
// 0.01 bit a pixel, beyond which a picture is little more than its coarsest band. 8000 x 6000 colour
// (48 megapixels, about 471 MiB at its peak with palette output and previews) still fits, as does
// every grey image up to 64 megapixels padded; 512 MiB is a quarter of a 32-bit process's address
// space, so the module's decode leaves the browser room.
constexpr uint64_t kDecodePixelBudget = uint64_t(64) << 20;   // padded samples of one plane
constexpr uint64_t kDecodeMemoryBudget = uint64_t(512) << 20; // bytes of planes, rows and working buffers

// The sizes a decode's buffers follow.
struct DecodeShape {
  int planeCount;            // 1 grey, 3 colour
  int64_t width, height;     // the picture
  int64_t paddedWidth, paddedHeight;
  int bitsPerPixel;          // of the pixel rows: 24 colour, 8 grey
};

// The shape of a picture of this size, colour type and level count (levels 0 to 10).
DecodeShape DecodeShapeOf(int64_t width, int64_t height, bool colour, int levels);

// Bytes a decode holds at its peak: the coefficient planes and the pixel rows throughout, and the
// largest of the phases that add to them (tree flags while a plane decodes; a synthesis buffer and,
// with previews, a preview's buffers while levels are undone; the palette step's rows, indices and
// tables). palette: a colour picture is reduced to 256 colours; previews: previews are made.
uint64_t DecodePeakBytes(const DecodeShape& shape, bool palette, bool previews);

}  // namespace quorvane
