// Multi-level reconstruction in plain order and the grey pixel output.
#include "reconstruct/reconstruct.h"
#include "reconstruct/row_kernels.h"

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
  const uint16_t failed = level < CodedLevels(d, letter) ? SynthesizeLevel(plane, stride, a, b)
                                                         : InterpolateLevel(plane, stride, a, b);
  return failed ? 1 : 0;
}

uint16_t ReconstructPlane(const DecoderState& d, int16_t* plane, char letter) {
  const int last = LevelsToUndo(d);
  for (int level = 0; level < last; ++level)
    if (ReconstructPlaneLevel(d, plane, letter, level)) return 1;
  return 0;
}

void WriteGreyPixels(const DecoderState& d, uint8_t* pixelRows) {
  const RowKernels& kernels = Kernels();
  const size_t rowBytes = size_t(uint32_t(d.width)) + d.rowPad;
  for (int32_t j = 0; j < d.height; ++j)
    kernels.writeGrey(d.planeY + int64_t(j) * d.paddedWidth, d.planes[0].levelOffset, pixelRows + size_t(j) * rowBytes,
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

uint16_t ReconstructPlain(DecoderState& d, uint8_t* pixelRows) {
  const bool whole = LevelsToUndo(d) == d.levels;
  if (d.colourType == kColourTypeGrey) {
    if (ReconstructPlane(d, d.planeY, kPlaneY)) return 1;
    if (whole) WriteGreyPixels(d, pixelRows);
    return 0;
  }
  if (ReconstructPlane(d, d.planeY, kPlaneY) || ReconstructPlane(d, d.planeI, kPlaneI) ||
      ReconstructPlane(d, d.planeQ, kPlaneQ))
    return 1;
  if (whole) WriteColourPixels(d, pixelRows);
  return 0;
}

uint16_t ReconstructImage(DecoderState& d, uint8_t* pixelRows) {
  return d.incrementalDisplay == 1 ? ReconstructIncremental(d, pixelRows) : ReconstructPlain(d, pixelRows);
}
