// Plane by plane: the header values a plane's decode needs, its alphabet, its coefficients, and the
// release of the coefficient planes.
#include <cstring>
#include <initializer_list>

#include "codec/codec.h"
#include "memory/block_memory.h"

namespace quorvane {

namespace {
int PlaneIndex(char plane) { return plane == kPlaneY ? 0 : plane == kPlaneI ? 1 : 2; }
}  // namespace

uint16_t ParseHeader(DecoderState& d, char plane) {
  if (PlaneIndex(plane) == 0) {
    if (const char* refusal = ParseImageHeader(d.fileImage, d.fileSize, &d.parsedHeader)) {
      NoteDecodeFailure(d, refusal);
      return 1;
    }
  }
  ReadPlaneSection(d, plane);
  return 0;
}

void ReadPlaneSection(DecoderState& d, char plane) {
  const int p = PlaneIndex(plane);
  const ImageHeader& h = d.parsedHeader;
  if (p == 0) {
    std::memcpy(d.versionTag, h.versionTag, 8);
    d.headerLength = h.headerLength;
    d.width = h.width;
    d.height = h.height;
    d.colourType = h.colourType;
    d.levels = h.levels;
    std::memcpy(d.planes, h.planes, sizeof d.planes);
  }
  d.paddedWidth = h.paddedWidth;
  d.paddedHeight = h.paddedHeight;
  d.planeSamples = h.planeSamples;
  d.bitsPerPixel = h.bitsPerPixel;
  d.rowPad = h.rowPad;
  d.bitsSize = h.bitsSize;
  d.rowPad8 = h.rowPad8;

  // The parser has checked that the section and its alphabet lie inside the file.
  d.cursor = d.fileImage + h.sectionOffset[p];
  const uint8_t n = *d.cursor++;
  for (int ch = 0; ch < n; ++ch) d.alphabet[ch] = *d.cursor++;
  d.model.charCount = n;
  d.model.symbolCount = n + 1;
  d.model.endSymbol = n + 1;
}

uint16_t DecodePlane(DecoderState& d, char plane) {
  if (ParseHeader(d, plane)) return 1;
  return DecodeCoefficients(d, plane);
}

void ReleasePlanes(DecoderState& d) {
  for (int16_t** plane : {&d.planeY, &d.planeI, &d.planeQ}) {
    FreeBlock(d.heap, *plane);
    *plane = nullptr;
  }
}

}  // namespace quorvane
