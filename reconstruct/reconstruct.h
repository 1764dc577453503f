// Image reconstruction: undoes each plane's pyramid with the integer filters and writes the pixel
// rows (8-bit grey, or 24-bit colour through the YIQ tables), in plain or incremental level order.
// Every step works on the DecoderState it is given; the incremental display hands its previews to
// the state's PreviewSink and never paints.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/decoder_state.h"

namespace quorvane {

// Saturating byte lookup: entry 1024 + v holds v limited to 0..255. Complete at compile time.
extern const std::array<uint8_t, 2048> SampleClampTable;
// Kept for the module's initialisation, which names the step; there is nothing left to build.
void BuildSampleClampTable();

// Sum limited to a byte through SampleClampTable; sums outside the table saturate the same way.
inline uint8_t ClampSample(int32_t sum) {
  if (sum < -1024) return 0;
  if (sum > 1023) return 255;
  return SampleClampTable[size_t(1024 + sum)];
}

// One level of one plane region (a rows, b columns, both even and at least 4), rows `stride`
// samples apart. 0 on success, 1 when the working buffer cannot be had (the plane is then unchanged).
[[nodiscard]] uint16_t SynthesizeLevel(int16_t* plane, size_t stride, uint32_t a, uint32_t b,
                                       const BlockHeap* heap = nullptr);
[[nodiscard]] uint16_t InterpolateLevel(int16_t* plane, size_t stride, uint32_t a, uint32_t b,
                                        const BlockHeap* heap = nullptr);

// Levels a decode undoes: all of them, less d.scaleShift for a reduced-size decode.
int LevelsToUndo(const DecoderState& d);
[[nodiscard]] uint16_t ReconstructPlane(const DecoderState& d, int16_t* plane, char letter);
[[nodiscard]] uint16_t ReconstructPlaneLevel(const DecoderState& d, int16_t* plane, char letter, int level);
// A plane's levels that ReconstructPlain undoes before the finest: all it undoes for a reduced size.
[[nodiscard]] uint16_t ReconstructCoarseLevels(const DecoderState& d, int16_t* plane, char letter);
[[nodiscard]] uint16_t ReconstructPlain(DecoderState& d, uint8_t* pixelRows);
[[nodiscard]] uint16_t ReconstructIncremental(DecoderState& d, uint8_t* pixelRows);
// The incremental display's steps for a decode that undoes the levels itself (a file that is still
// arriving): the previews' palette and the sink's begin (false: no previews are to be shown), the
// preview of one level from the planes as they stand, with d.outputPixels as its room (false: the
// decode must stop), and the end (the sink's end when showing; the side buffer released).
bool StartLevelPreviews(DecoderState& d);
[[nodiscard]] bool ShowLevelPreview(DecoderState& d, int level);
void EndLevelPreviews(DecoderState& d, bool showing);
// The reconstruction entry: incremental order when d.incrementalDisplay is 1, else plain. With
// d.scaleShift above 0 the finest levels are left alone and the pixel rows are not written.
[[nodiscard]] uint16_t ReconstructImage(DecoderState& d, uint8_t* pixelRows);

// Pixel row `row` of the output (plane row `row`): d.outputRowStride apart, or the DIB's rows.
uint8_t* OutputRow(const DecoderState& d, uint8_t* pixelRows, int32_t row);
// The finest level of every plane undone and written as pixel rows, for the row pairs firstPair to
// endPair - 1 (rows 2k and 2k + 1 below the picture's height) of FinalLevelPairs(d); the planes
// are only read, so ranges may run side by side. 0 on success, 1 when its scratch rows cannot be had.
uint32_t FinalLevelPairs(const DecoderState& d);
[[nodiscard]] uint16_t WriteFinalLevelRows(const DecoderState& d, uint8_t* pixelRows, uint32_t firstPair,
                                           uint32_t endPair);

void WriteGreyPixels(const DecoderState& d, uint8_t* pixelRows);
// Writes the final pixels of a colour image in the byte order of its version.
void WriteColourPixels(const DecoderState& d, uint8_t* pixelRows);

// Final colour conversion: 2.4 and 2.5 files give blue, green, red; 2.3 files red, green, blue.
void ConvertYiqToDib(const DecoderState& d, const int16_t* planeY, const int16_t* planeI, const int16_t* planeQ,
                     uint8_t* pixelRows);
void ConvertYiqToDibV23(const DecoderState& d, const int16_t* planeY, const int16_t* planeI, const int16_t* planeQ,
                        uint8_t* pixelRows);
// Preview conversion of the top-left rows x cols of the planes, each sample divided by divisor.
void PreviewYiq(const DecoderState& d, const int16_t* planeY, const int16_t* planeI, const int16_t* planeQ,
                uint8_t* out, int16_t rows, int16_t cols, int16_t divisor);
void PreviewYiqV23(const DecoderState& d, const int16_t* planeY, const int16_t* planeI, const int16_t* planeQ,
                   uint8_t* out, int16_t rows, int16_t cols, int16_t divisor);

// The picture after `level` levels are undone, as the incremental display previews it: the low
// band at 1/2^(levels - level) of the padded size, each sample divided by that factor. Rows top-down
// as the planes hold them, `stride` bytes apart: grey bytes, or 3 bytes in the version's order.
struct PreviewSize {
  int16_t width, height, divisor;
};
PreviewSize PreviewOf(const DecoderState& d, int level);
void ComputePreview(const DecoderState& d, int level, uint8_t* out, size_t stride);

// Chrominance contribution tables, indexed by a sample from -256 to 255 (entry floor(k * s / 1024)).
struct ChromaTables {
  int16_t redFromI[512], redFromQ[512], greenFromI[512], greenFromQ[512], blueFromI[512], blueFromQ[512];
};
const ChromaTables& YiqTables();

}  // namespace quorvane
