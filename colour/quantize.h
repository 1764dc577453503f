// Colour reduction: median-cut palette design and pixel mapping, plain or Floyd-Steinberg dithered.
// Pixels are 3 bytes (component 0, 1, 2 = blue, green, red in the DIBs); the image size is
// TheDecoder.width x TheDecoder.height.
#pragma once

#include <cstdint>

// Whole quantization runs; the result is the number of palette colours, 0 on failure.
[[nodiscard]] uint16_t QuantizeInPlace(uint8_t* pixels, int dither, int paletteGiven, uint8_t* palette, int colours);
[[nodiscard]] uint16_t QuantizeToBuffer(const uint8_t* pixels, uint8_t* indices, int dither, int paletteGiven,
                                        uint8_t* palette, int colours);

// The decoder's palette step: a grey ramp for grey images; for colour images a 256-colour palette
// designed for the image and the 24-bit rows at TheDecoder.outputPixels turned into 8-bit rows.
// 0 on success, 1 on failure (the pixel rows are then unchanged).
[[nodiscard]] uint16_t ReduceImageColors(uint8_t* paletteBuffer);
