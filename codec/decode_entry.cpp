// Decode entry and plane sequence: DecodeFile lays out the DIB around DecodeImage, which decodes
// the planes in order, has them reconstructed into pixel rows and, for palette output, reduced.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "codec/codec.h"
#include "colour/quantize.h"
#include "platform/global_block.h"
#include "reconstruct/reconstruct.h"

DecoderState TheDecoder;
int paletteDisplay = 1;

void NoteDecodeFailure(const char* reason) {
  if (!TheDecoder.failureReason) TheDecoder.failureReason = reason;
}

const char* DecodeFailureReason() { return TheDecoder.failureReason; }

namespace {
ImageHeader ParsedHeader;  // the checked header of the file being decoded

int PlaneIndex(char plane) { return plane == kPlaneY ? 0 : plane == kPlaneI ? 1 : 2; }
}  // namespace

uint16_t ParseHeader(char plane) {
  DecoderState& d = TheDecoder;
  const int p = PlaneIndex(plane);
  if (p == 0) {
    if (const char* refusal = ParseImageHeader(d.fileImage, d.fileSize, &ParsedHeader)) {
      NoteDecodeFailure(refusal);
      return 1;
    }
    const ImageHeader& h = ParsedHeader;
    std::memcpy(d.versionTag, h.versionTag, 8);
    d.headerLength = h.headerLength;
    d.width = h.width;
    d.height = h.height;
    d.colourType = h.colourType;
    d.levels = h.levels;
    std::memcpy(d.planes, h.planes, sizeof d.planes);
  }
  const ImageHeader& h = ParsedHeader;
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
  return 0;
}

uint16_t DecodePlane(char plane) {
  if (ParseHeader(plane)) return 1;
  return DecodeCoefficients(plane);
}

void ReleasePlanes() {
  DecoderState& d = TheDecoder;
  for (int16_t** plane : {&d.planeY, &d.planeI, &d.planeQ}) {
    FreeGlobalBlock(*plane);
    *plane = nullptr;
  }
}

uint16_t DecodeImage(const uint8_t* fileImage, uint32_t fileSize, uint8_t* pixelRows, int32_t* widthOut,
                     int32_t* heightOut, uint8_t* paletteBuffer, int ditherRequested,
                     int incrementalRequested) {
  DecoderState& d = TheDecoder;
  d.failureReason = nullptr;
  d.dither = paletteDisplay && ditherRequested ? 1 : 0;
  d.incrementalDisplay = incrementalRequested ? 1 : 0;
  d.fileImage = fileImage;
  d.fileSize = fileSize;
  d.readLimit = fileImage + uint64_t(fileSize) + kFileTrailerBytes;
  d.outputPixels = const_cast<uint8_t*>(fileImage);
  d.cursor = fileImage;

  if (DecodePlane(kPlaneY)) {
    ReleasePlanes();
    return 1;
  }
  if (d.colourType == kColourTypeColour && (DecodePlane(kPlaneI) || DecodePlane(kPlaneQ))) {
    ReleasePlanes();
    return 1;
  }
  d.outputPixels = pixelRows;
  if (ReconstructImage(pixelRows)) {
    NoteDecodeFailure("not enough memory to reconstruct the image");
    ReleasePlanes();
    return 1;
  }
  *widthOut = d.width;
  *heightOut = d.height;
  if (paletteBuffer && (paletteDisplay || d.colourType == kColourTypeGrey)) {
    if (ReduceImageColors(paletteBuffer)) {
      NoteDecodeFailure("not enough memory to reduce the image to 256 colours");
      ReleasePlanes();
      return 1;
    }
  }
  ReleasePlanes();
  return 0;
}

size_t DibBytes(const ImageHeader& header, bool paletteOutput) {
  // The 24-bit rows of a colour image are written before a palette reduction, so they always fit.
  return sizeof(BITMAPINFOHEADER) + (paletteOutput ? 256 * sizeof(RGBQUAD) : 0) + size_t(header.bitsSize);
}

int DecodeToDib(const uint8_t* fileImage, uint32_t fileSize, uint8_t* dib, int16_t imageBitsPerPixel,
                int ditherRequested, int incrementalRequested) {
  DecoderState& d = TheDecoder;
  d.failureReason = nullptr;
  d.previewHeader = static_cast<BITMAPINFO*>(AllocGlobalBlock(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), false));
  if (!d.previewHeader) {
    NoteDecodeFailure("not enough memory for the preview bitmap header");
    return 1;
  }
  for (int i = 0; i < 256; ++i) d.previewHeader->bmiColors[i] = {BYTE(i), BYTE(i), BYTE(i), 0};

  BITMAPINFOHEADER header{};
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biPlanes = 1;
  header.biBitCount = WORD(paletteDisplay ? 8 : imageBitsPerPixel);
  header.biCompression = BI_RGB;

  uint8_t* palette = nullptr;
  uint8_t* pixelRows = dib + sizeof(BITMAPINFOHEADER);
  if (paletteDisplay || imageBitsPerPixel < 12) {
    // Zero-filled: a reduction to fewer than 256 colours leaves the later entries as they were, and
    // they reach the colour table.
    palette = static_cast<uint8_t*>(AllocGlobalBlock(768, true));
    if (!palette) {
      FreeGlobalBlock(d.previewHeader);
      d.previewHeader = nullptr;
      NoteDecodeFailure("not enough memory for the palette");
      return 1;
    }
    pixelRows += 256 * sizeof(RGBQUAD);
  }

  int32_t w = 0, h = 0;
  const uint16_t result = DecodeImage(fileImage, fileSize, pixelRows, &w, &h, palette, ditherRequested,
                                      incrementalRequested);
  header.biWidth = w;
  header.biHeight = h;
  std::memcpy(dib, &header, sizeof header);
  if (header.biBitCount == 8 && palette) {
    RGBQUAD* table = reinterpret_cast<RGBQUAD*>(dib + sizeof(BITMAPINFOHEADER));
    for (int i = 0; i < 256; ++i) table[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2], 0};
  }
  FreeGlobalBlock(d.previewHeader);
  d.previewHeader = nullptr;
  FreeGlobalBlock(palette);
  return result;
}

int DecodeFile(const char* fileName, uint8_t* fileBuffer, uint8_t* dib, int reserved,
               int16_t imageBitsPerPixel, int ditherRequested, int incrementalRequested, HWND window,
               size_t fileBufferBytes, size_t dibBytes) {
  DecoderState& d = TheDecoder;
  d.failureReason = nullptr;
  d.pluginWindow = window;
  d.previewHeader = nullptr;
  // Every early exit fails: an image that was never decoded must not be shown as one.
  if (!dib) {
    NoteDecodeFailure("no bitmap buffer");
    return 1;
  }
  std::FILE* file = fileName ? std::fopen(fileName, "rb") : nullptr;
  if (!file) {
    NoteDecodeFailure("cannot open the file");
    return 1;
  }
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) size = -1;
  // The buffers were sized from an earlier look at the file; a file that has changed since must
  // not be read or decoded past them.
  const char* refusal = size < 0 ? "cannot read the file"
                        : size >= long(kModuleFileLimit) ? "file of 80000 bytes or more"
                        : size_t(size) + kFileTrailerBytes > fileBufferBytes ? "file larger than its buffer"
                        : size == 0 || std::fread(fileBuffer, 1, size_t(size), file) != size_t(size)
                            ? "short read of the file"
                            : nullptr;
  std::fclose(file);
  ImageHeader header;
  if (!refusal && ParseImageHeader(fileBuffer, uint32_t(size), &header) == nullptr &&
      DibBytes(header, paletteDisplay || imageBitsPerPixel < 12) > dibBytes)
    refusal = "image larger than its bitmap buffer";
  if (refusal) {
    NoteDecodeFailure(refusal);
    return 1;
  }
  return DecodeToDib(fileBuffer, uint32_t(size), dib, imageBitsPerPixel, ditherRequested, incrementalRequested);
}
