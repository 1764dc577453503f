// Picture files written by hand for the reader tests: BMP in its layouts, PNM and PAM, and PNG and
// JPEG through their libraries, each from samples the test knows, so a read can be checked exactly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/image_io.h"

// Deterministic bytes: count values of 0 to maximum.
std::vector<uint32_t> Samples(size_t count, uint32_t maximum, uint32_t seed);

// A BMP file. The info header is headerSize bytes (12: OS/2 1.x with 16-bit sizes and 3-byte
// colour entries; 16 and 64: OS/2 2.x; 40 to 124: Windows). With bitCount of 8 or less, values are
// palette indices and palette holds red, green, blue triplets; with 16 or 32 the values are whole
// pixels (masks say their layout); with 24 they are red, green, blue samples. Compression 1 and 2
// code the indices as RLE8 and RLE4 (runs where the values repeat, literal stretches elsewhere).
struct BmpLayout {
  uint32_t headerSize = 40;
  int bitCount = 24;
  uint32_t compression = 0;
  bool topDown = false;
  uint32_t masks[4] = {0, 0, 0, 0};  // written after a 40-byte header or inside a longer one when compression is 3 or 6
  std::vector<uint8_t> palette;
  int64_t offBits = -1;  // -1: just after the headers and the colour table
};
std::vector<uint8_t> BmpFile(const BmpLayout& layout, int width, int height, const std::vector<uint32_t>& values);
// The RLE8 or RLE4 stream of bottom-up rows of indices, ending with the end-of-picture mark.
std::vector<uint8_t> RleStream(int width, int height, const std::vector<uint32_t>& indices, bool rle4);

// PBM/PGM/PPM: kind '1' to '6'. values are samples (0/1 for PBM, where 1 is black) in file order.
std::vector<uint8_t> PnmFile(char kind, int width, int height, uint32_t maximum, const std::vector<uint32_t>& values);
// PAM with the given tuple type ("" for none).
std::vector<uint8_t> PamFile(const std::string& tupleType, int depth, int width, int height, uint32_t maximum,
                             const std::vector<uint32_t>& values);

// PNG through libpng: colourType and bitDepth as in the PNG header; values are samples in file order
// (palette indices for type 3). trns: the tRNS chunk's bytes as PNG stores them, when not empty.
std::vector<uint8_t> PngFile(int colourType, int bitDepth, int width, int height, const std::vector<uint32_t>& values,
                             const std::vector<uint8_t>& palette = {}, const std::vector<uint8_t>& trns = {},
                             bool interlaced = false);
// PNG chunk appended with its CRC.
void AppendPngChunk(std::vector<uint8_t>* png, const char* type, const std::vector<uint8_t>& data);

// JPEG through libjpeg: components 1 (grey), 3 (RGB) or 4 (CMYK, stored inverted with an Adobe
// marker as Adobe's programs do); quality 100 with no chroma subsampling unless progressive.
std::vector<uint8_t> JpegFile(int width, int height, int components, const std::vector<uint8_t>& samples,
                              bool progressive = false);
