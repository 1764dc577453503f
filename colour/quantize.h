// Colour reduction: median-cut palette design and pixel mapping, plain or Floyd-Steinberg dithered.
//
// Pixels are 3 bytes (component 0, 1, 2 = blue, green, red in the DIBs), rows adjacent with no
// padding, width x height of them. Palettes are 3-byte entries in the same order. All working
// storage comes from the block heap (memory/block_memory.h) and is released before a run returns.
#pragma once

#include <cstdint>

#include "memory/block_memory.h"

namespace quorvane {

constexpr int kQuantizeMinColours = 3;
constexpr int kQuantizeMaxColours = 256;

// Whole quantization runs into at most `colours` (3..256) colours; dither and paletteGiven are 1 or 0.
// With paletteGiven 1 the `colours` entries of palette are used as they are; with 0 a palette is
// designed for the pixels and its entries 0..count-1 are written (later entries are left alone).
// QuantizeImageInPlace leaves the W x H indices at the start of pixels; QuantizeImageToBuffer writes
// them to indices (W x H bytes) and leaves pixels alone. Result: the number of colours, 0 on failure,
// in which case neither pixels, indices nor palette has been written. The run's blocks come from
// heap (null: the process's default heap).
[[nodiscard]] uint16_t QuantizeImageInPlace(uint8_t* pixels, int32_t width, int32_t height, int dither,
                                            int paletteGiven, uint8_t* palette, int colours,
                                            const BlockHeap* heap = nullptr);
[[nodiscard]] uint16_t QuantizeImageToBuffer(const uint8_t* pixels, int32_t width, int32_t height, uint8_t* indices,
                                             int dither, int paletteGiven, uint8_t* palette, int colours,
                                             const BlockHeap* heap = nullptr);

}  // namespace quorvane
