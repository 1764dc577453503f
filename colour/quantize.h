// Colour reduction: median-cut palette design and pixel mapping, plain or Floyd-Steinberg dithered.
//
// Pixels are 3 bytes (component 0, 1, 2 = blue, green, red in the DIBs), rows adjacent with no
// padding; the image size is TheDecoder.width x TheDecoder.height, read when a run starts (a caller
// quantizing another picture sets both for the call). Palettes are 3-byte entries in the same order.
// All working storage comes from the global heap and is released before a run returns.
#pragma once

#include <cstdint>

constexpr int kQuantizeMinColours = 3;
constexpr int kQuantizeMaxColours = 256;

// Whole quantization runs into at most `colours` (3..256) colours; dither and paletteGiven are 1 or 0.
// With paletteGiven 1 the `colours` entries of palette are used as they are; with 0 a palette is
// designed for the pixels and its entries 0..count-1 are written (later entries are left alone).
// QuantizeInPlace leaves the W x H indices at the start of pixels; QuantizeToBuffer writes them to
// indices (W x H bytes) and leaves pixels alone. Result: the number of colours, 0 on failure, in
// which case neither pixels, indices nor palette has been written.
[[nodiscard]] uint16_t QuantizeInPlace(uint8_t* pixels, int dither, int paletteGiven, uint8_t* palette, int colours);
[[nodiscard]] uint16_t QuantizeToBuffer(const uint8_t* pixels, uint8_t* indices, int dither, int paletteGiven,
                                        uint8_t* palette, int colours);

// The decoder's palette step: a grey ramp for grey images; for colour images a 256-colour palette
// designed for the image and the 24-bit rows at TheDecoder.outputPixels turned into 8-bit rows
// (dithered when TheDecoder.dither is set). 0 on success, 1 on failure (the pixel rows are then unchanged).
[[nodiscard]] uint16_t ReduceImageColors(uint8_t* paletteBuffer);
