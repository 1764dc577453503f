// Multi-level reconstruction in plain order and the grey pixel output.
#include "reconstruct/reconstruct.h"
#include "reconstruct/row_kernels.h"

namespace {

int PlaneIndex(char letter) { return letter == kPlaneY ? 0 : letter == kPlaneI ? 1 : 2; }

// Levels 0 .. n_p - 1 of a plane carry detail data and synthesise; its finest levels interpolate.
int CodedLevels(char letter) {
  return TheDecoder.levels - TheDecoder.planes[PlaneIndex(letter)].uncodedLevels;
}

}  // namespace

uint16_t ReconstructPlaneLevel(int16_t* plane, char letter, int level) {
  const DecoderState& d = TheDecoder;
  const int s = d.levels - 1 - level;
  const uint32_t a = uint32_t(d.paddedHeight >> s), b = uint32_t(d.paddedWidth >> s);
  const uint16_t failed = level < CodedLevels(letter) ? SynthesizeLevel(plane, a, b) : InterpolateLevel(plane, a, b);
  return failed ? 1 : 0;
}

uint16_t ReconstructPlane(int16_t* plane, char letter) {
  for (int level = 0; level < TheDecoder.levels; ++level)
    if (ReconstructPlaneLevel(plane, letter, level)) return 1;
  return 0;
}

void WriteGreyPixels(uint8_t* pixelRows) {
  const DecoderState& d = TheDecoder;
  const RowKernels& kernels = Kernels();
  const size_t rowBytes = size_t(uint32_t(d.width)) + d.rowPad;
  for (int32_t j = 0; j < d.height; ++j)
    kernels.writeGrey(d.planeY + int64_t(j) * d.paddedWidth, d.planes[0].levelOffset, pixelRows + size_t(j) * rowBytes,
                      uint32_t(d.width));
}

void WriteColourPixels(uint8_t* pixelRows) {
  const DecoderState& d = TheDecoder;
  if (d.versionTag[3] != '2') return;
  if (d.versionTag[5] == '3') {
    ConvertYiqToDibV23(d.planeY, d.planeI, d.planeQ, pixelRows);
  } else if (d.versionTag[5] == '4' || d.versionTag[5] == '5') {
    ConvertYiqToDib(d.planeY, d.planeI, d.planeQ, pixelRows);
  }
}

uint16_t ReconstructPlain(uint8_t* pixelRows) {
  DecoderState& d = TheDecoder;
  if (d.colourType == kColourTypeGrey) {
    if (ReconstructPlane(d.planeY, kPlaneY)) return 1;
    WriteGreyPixels(pixelRows);
    return 0;
  }
  if (ReconstructPlane(d.planeY, kPlaneY) || ReconstructPlane(d.planeI, kPlaneI) ||
      ReconstructPlane(d.planeQ, kPlaneQ))
    return 1;
  WriteColourPixels(pixelRows);
  return 0;
}

uint16_t ReconstructImage(uint8_t* pixelRows) {
  return TheDecoder.incrementalDisplay == 1 ? ReconstructIncremental(pixelRows) : ReconstructPlain(pixelRows);
}
