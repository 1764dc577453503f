// Multi-level reconstruction in plain order and the grey pixel output. The planes are independent
// until the finest level, which is undone together with the pixel output in ranges of row pairs:
// with a task runner the planes' coarser levels run side by side, then the ranges.
#include <algorithm>

#include "reconstruct/reconstruct.h"
#include "reconstruct/row_kernels.h"

namespace quorvane {

namespace {

int PlaneIndex(char letter) { return letter == kPlaneY ? 0 : letter == kPlaneI ? 1 : 2; }

// Levels 0 .. n_p - 1 of a plane carry detail data and synthesise; its finest levels interpolate.
int CodedLevels(const DecoderState& d, char letter) { return d.levels - d.planes[PlaneIndex(letter)].uncodedLevels; }

}  // namespace

int LevelsToUndo(const DecoderState& d) {
  const int shift = d.scaleShift < 0 ? 0 : d.scaleShift > d.levels ? d.levels : d.scaleShift;
  return d.levels - shift;
}

uint16_t ReconstructPlaneLevel(const DecoderState& d, int16_t* plane, char letter, int level) {
  const int s = d.levels - 1 - level;
  const uint32_t a = uint32_t(d.paddedHeight >> s), b = uint32_t(d.paddedWidth >> s);
  const size_t stride = size_t(d.paddedWidth);
  const uint16_t failed = level < CodedLevels(d, letter) ? SynthesizeLevel(plane, stride, a, b, d.heap)
                                                         : InterpolateLevel(plane, stride, a, b, d.heap);
  return failed ? 1 : 0;
}

uint16_t ReconstructPlane(const DecoderState& d, int16_t* plane, char letter) {
  const int last = LevelsToUndo(d);
  for (int level = 0; level < last; ++level)
    if (ReconstructPlaneLevel(d, plane, letter, level)) return 1;
  return 0;
}

void WriteGreyPixels(const DecoderState& d, uint8_t* pixelRows) {
  const ColourConversionKernels& kernels = ColourConversion();
  for (int32_t j = 0; j < d.height; ++j)
    kernels.writeGrey(d.planeY + int64_t(j) * d.paddedWidth, d.planes[0].levelOffset, OutputRow(d, pixelRows, j),
                      uint32_t(d.width));
}

void WriteColourPixels(const DecoderState& d, uint8_t* pixelRows) {
  if (d.versionTag[3] != '2') return;
  if (d.versionTag[5] == '3') {
    ConvertYiqToDibV23(d, d.planeY, d.planeI, d.planeQ, pixelRows);
  } else if (d.versionTag[5] == '4' || d.versionTag[5] == '5') {
    ConvertYiqToDib(d, d.planeY, d.planeI, d.planeQ, pixelRows);
  }
}

uint16_t ReconstructCoarseLevels(const DecoderState& d, int16_t* plane, char letter) {
  const int last = LevelsToUndo(d);
  const int coarse = last == d.levels && last > 0 ? last - 1 : last;
  for (int level = 0; level < coarse; ++level)
    if (ReconstructPlaneLevel(d, plane, letter, level)) return 1;
  return 0;
}

uint16_t ReconstructPlain(DecoderState& d, uint8_t* pixelRows) {
  const int last = LevelsToUndo(d);
  const bool whole = last == d.levels;
  const bool colour = d.colourType == kColourTypeColour;
  const int planeCount = colour ? 3 : 1;
  int16_t* const planes[3] = {d.planeY, d.planeI, d.planeQ};
  const char letters[3] = {kPlaneY, kPlaneI, kPlaneQ};
  // Every level but the finest of a whole decode, plane by plane.
  uint16_t failed[3] = {0, 0, 0};
  if (!d.coarseLevelsDone)
    RunTasks(d.tasks, planeCount, [&](int p) { failed[p] = ReconstructCoarseLevels(d, planes[p], letters[p]); });
  if (failed[0] || failed[1] || failed[2]) return 1;
  if (!whole) return 0;
  if (last == 0) {
    if (colour) {
      WriteColourPixels(d, pixelRows);
    } else {
      WriteGreyPixels(d, pixelRows);
    }
    return 0;
  }
  // The finest level with the pixel output, in as many ranges of row pairs as there are threads,
  // each of at least kLeastPairsPerRange pairs: a range redoes one row of the pair before it, and a
  // thread that takes a few rows costs more in waking it than it saves.
  constexpr uint32_t kLeastPairsPerRange = 16;
  const uint32_t pairs = FinalLevelPairs(d);
  const uint32_t most = std::max<uint32_t>(1, pairs / kLeastPairsPerRange);
  const int ranges = d.tasks ? int(std::min<uint32_t>(uint32_t(std::max(d.tasks->threads, 1)), most)) : 1;
  uint16_t rangeFailed[64] = {};
  const int count = std::min(ranges, 64);
  RunTasks(d.tasks, count, [&](int r) {
    const uint32_t first = uint32_t(uint64_t(pairs) * uint32_t(r) / uint32_t(count));
    const uint32_t end = uint32_t(uint64_t(pairs) * uint32_t(r + 1) / uint32_t(count));
    rangeFailed[r] = WriteFinalLevelRows(d, pixelRows, first, end);
  });
  for (int r = 0; r < count; ++r)
    if (rangeFailed[r]) return 1;
  return 0;
}

uint16_t ReconstructImage(DecoderState& d, uint8_t* pixelRows) {
  return d.incrementalDisplay == 1 ? ReconstructIncremental(d, pixelRows) : ReconstructPlain(d, pixelRows);
}

}  // namespace quorvane
