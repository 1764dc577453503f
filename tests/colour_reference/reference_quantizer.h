// A second, deliberately plain colour quantizer for differential tests: median cut, inverse colour
// map and Floyd-Steinberg mapping written out step by step, slow on purpose, sharing no code with colour/.
#pragma once

#include <cstdint>
#include <vector>

// How the reference fills a cell of the inverse colour map that a pixel reaches for the first time.
enum class ReferenceInverseMap {
  kUpdateBoxes,  // the 128 cells of the cell's update box, through the candidate list
  kNearest,      // that cell only, by trying every palette colour (lowest index wins a tie)
};

struct ReferenceRun {
  uint16_t colours = 0;            // the run's result: number of colours, 0 on failure
  std::vector<uint8_t> indices;    // W x H indices (empty on failure)
  std::vector<uint8_t> palette;    // the caller's palette buffer after the run (N entries of 3 bytes)
  long updateBoxesFilled = 0;      // how often an update box was filled
  long ditherClamps = 0;           // how often pixel + limited error left 0..255 and was clamped
  long errorLimited = 0;           // how often the error-limit table changed a rounded error sum
};

// One quantization run over width x height pixels of 3 bytes (rows adjacent). palette holds the
// caller's N entries (read when paletteGiven is 1, written from entry 0 when it is 0). dither and
// paletteGiven are 1 or 0; colours is N.
ReferenceRun ReferenceQuantize(const uint8_t* pixels, int width, int height, int dither, int paletteGiven,
                               const std::vector<uint8_t>& palette, int colours,
                               ReferenceInverseMap inverseMap = ReferenceInverseMap::kUpdateBoxes);

// The palette design alone: the designed colours (3 bytes each), empty when the design fails.
std::vector<uint8_t> ReferenceDesignPalette(const uint8_t* pixels, int width, int height, int colours);

// The inverse colour map entries (palette index, not index + 1) of the 128 cells of update box
// (b0, b1, b2), in the order c0 outermost, c2 innermost, for a palette of count entries.
std::vector<int> ReferenceFillUpdateBox(const std::vector<uint8_t>& palette, int count, int b0, int b1, int b2);
// The nearest palette colour to the centre of cell (i0, i1, i2), the lowest index among equals.
int ReferenceNearestColour(const std::vector<uint8_t>& palette, int count, int i0, int i1, int i2);

// The decoder's palette step on a decoded picture held in rows (the bytes at outputPixels).
struct ReferenceDecodedImage {
  uint16_t colourType = 0;
  int32_t width = 0, height = 0;
  uint16_t rowPad = 0, rowPad8 = 0;
  int64_t bitsSize = 0;
  int32_t dither = 0;
  std::vector<uint8_t> rows;
};
// Rewrites image.rows and palette (768 bytes) as the decoder's palette step does; result 0 or 1.
uint16_t ReferenceReduceImageColors(ReferenceDecodedImage* image, std::vector<uint8_t>* palette);
