// Private to colour/ and its tests: the working record of one quantization run and its steps.
#pragma once

#include <cstdint>
#include <vector>

#include "colour/quantize.h"

namespace quorvane {

// Histogram geometry: components 0, 1, 2 keep 5, 6 and 5 bits.
constexpr int kHistBins0 = 32;
constexpr int kHistBins1 = 64;
constexpr int kHistBins2 = 32;
constexpr int kMaxColours = kQuantizeMaxColours;
constexpr int kMinColours = kQuantizeMinColours;

// One histogram plane: the cells of one component-0 value, [c1][c2], unsigned 16-bit counts.
// After the palette design the same cells hold the inverse colour map (palette index + 1, 0 = not yet).
using HistogramPlane = uint16_t[kHistBins1][kHistBins2];

struct QuantizerState {
  const BlockHeap* heap;  // where the run's blocks come from (null: the process's default heap)
  int32_t imageWidth;
  int32_t imageHeight;
  int32_t mappingWidth;
  int32_t mappingRows;
  uint8_t** colourMap;  // componentCount arrays of requestedColours bytes; entry i of each is colour i
  int32_t componentCount;
  int32_t requestedColours;
  int32_t actualColours;
  int32_t ditherMode;           // 0 none, 2 Floyd-Steinberg
  HistogramPlane** histogram;   // kHistBins0 plane pointers
  int16_t* errorRow;            // (W + 2) x 3 error sums in sixteenths; dithering only
  uint8_t oddRow;               // the next dithered row runs right to left
  int32_t* errorLimit;          // entry for 0 of a table indexed -255..255; dithering only
  uint8_t* rangeLimit;          // entry for 0 of a table indexed -255..510; dithering only
};

constexpr int32_t kDitherNone = 0;
constexpr int32_t kDitherFloydSteinberg = 2;

// Inclusive cell-index bounds of one median-cut box, with its scaled volume and its non-empty cells.
struct ColorBox {
  int32_t c0Low, c0High;
  int32_t c1Low, c1High;
  int32_t c2Low, c2High;
  int32_t volume;
  int32_t colourCount;
};

// Sets up a run for a width x height image. dither and paletteGiven are 1 or 0;
// palette (colours 3-byte entries) is read only when paletteGiven is 1. 0 on success; 1 on failure,
// with nothing left allocated. The state is overwritten; ReleaseQuantizer is safe on it either way.
[[nodiscard]] int InitQuantizer(QuantizerState* state, int32_t width, int32_t height, int dither,
                                const uint8_t* palette, int paletteGiven, int colours,
                                const BlockHeap* heap = nullptr);
// Histogram of the pixels, then a median-cut palette into the colour map. 0 on success, 1 on failure
// (no pixels, or no memory for the box list).
[[nodiscard]] int DesignPalette(QuantizerState* state, const uint8_t* pixels);
// Frees what InitQuantizer allocated; a second call does nothing.
void ReleaseQuantizer(QuantizerState* state);

// Steps of the design: shrink a box to the non-empty cells it holds, and split boxes from n up to
// maxColours (returns the number reached).
void ShrinkBox(QuantizerState* state, ColorBox* box);
int MedianCut(QuantizerState* state, ColorBox* boxes, int n, int maxColours);

// The mapping pass: every pixel's palette index into indices (W x H bytes), plain or dithered.
void MapPixels(QuantizerState* state, const uint8_t* pixels, uint8_t* indices);
// Fills the inverse colour map for the update box (4 x 8 x 4 cells) holding cell (i0, i1, i2).
void FillInverseMapBox(QuantizerState* state, int i0, int i1, int i2);
// Palette colours that can be nearest somewhere in the update box with low corner (low0, low1, low2),
// in increasing order into candidates (room for 256); returns their number.
int FindCandidateColors(const QuantizerState* state, int low0, int low1, int low2, uint8_t* candidates);
// The same search one colour at a time: the reference of the vector form.
int FindCandidateColorsPlain(const QuantizerState* state, int low0, int low1, int low2, uint8_t* candidates);
// For each of the 128 cells of that update box, the candidate nearest its centre (the earliest among
// equals) into bestColour (128 bytes, component 2 innermost). NearestInBox and FindCandidateColors
// take the form the CPU mask chooses (colour/colour_mapping_kernels.h), the Plain ones are the
// references.
void NearestInBox(const QuantizerState* state, int low0, int low1, int low2, const uint8_t* candidates,
                  int candidateCount, uint8_t* bestColour);
void NearestInBoxPlain(const QuantizerState* state, int low0, int low1, int low2, const uint8_t* candidates,
                       int candidateCount, uint8_t* bestColour);

}  // namespace quorvane
