// Incremental order with previews: the levels are undone across the planes, level 0 of y, i, q,
// then level 1, ...; before each level the current low band becomes a preview (through a grey
// palette, as a 24-bit bitmap, or mapped to a fixed 8 x 8 x 4 palette on palette displays) that is
// handed to the caller's PreviewSink. Painting is the sink's business, not the decoder's.
#include <cstring>

#include "colour/quantize.h"
#include "memory/block_memory.h"
#include "reconstruct/reconstruct.h"

namespace quorvane {

namespace {

size_t PaddedRow(size_t bytes) { return (bytes + 3) & ~size_t(3); }

// Colour previews in the fixed palette: the module's rule on palette displays.
bool FixedPalettePreviews(const DecoderState& d) { return d.paletteDisplay && !d.trueColourPreviews; }

// Where a preview's pixels go: the front of the output rows, or, for a preview larger than those
// rows (an image much smaller than its padded size), a buffer of its own kept for the decode.
uint8_t* PreviewPixels(DecoderState& d, size_t bytes) {
  if (int64_t(bytes) <= d.bitsSize) return d.outputPixels;
  if (bytes > d.previewSideBytes) {
    FreeBlock(d.heap, d.previewSideBuffer);
    d.previewSideBuffer = static_cast<uint8_t*>(AllocBlock(d.heap, bytes, true));
    d.previewSideBytes = d.previewSideBuffer ? bytes : 0;
  }
  return d.previewSideBuffer;
}

void ReleaseSideBuffer(DecoderState& d) {
  FreeBlock(d.heap, d.previewSideBuffer);
  d.previewSideBuffer = nullptr;
  d.previewSideBytes = 0;
}

// Spreads `rows` adjacent rows of rowBytes to rows padded to a multiple of 4, in place; the buffer
// holds PaddedRow(rowBytes) * rows bytes.
void PadRows(uint8_t* pixels, size_t rowBytes, int rows) {
  const size_t stride = PaddedRow(rowBytes);
  if (stride == rowBytes) return;
  for (int r = rows - 1; r >= 0; --r) {
    std::memmove(pixels + size_t(r) * stride, pixels + size_t(r) * rowBytes, rowBytes);
    std::memset(pixels + size_t(r) * stride + rowBytes, 0, stride - rowBytes);
  }
}

void FillPreviewHeader(const DecoderState& d, DibInfo* info, int16_t width, int16_t height) {
  DibHeader& h = info->header;
  h.biSize = sizeof(DibHeader);
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biXPelsPerMeter = 0;
  h.biYPelsPerMeter = 0;
  if (d.colourType == kColourTypeGrey || FixedPalettePreviews(d)) {
    h.biBitCount = 8;
    h.biCompression = kDibUncompressed;
    h.biSizeImage = 0;
    h.biClrUsed = 256;
    h.biClrImportant = 256;
  } else if (d.colourType == kColourTypeColour) {
    h.biBitCount = 24;
    h.biCompression = kDibUncompressed;
    h.biSizeImage = 0;
    h.biClrUsed = 0;
    h.biClrImportant = 0;
  }
}

bool ShowGreyPreview(DecoderState& d, int level) {
  const PreviewSize size = PreviewOf(d, level);
  const size_t stride = PaddedRow(size_t(size.width));
  uint8_t* out = PreviewPixels(d, stride * size_t(size.height));
  if (!out) return true;  // no room for this preview: it is skipped
  FillPreviewHeader(d, d.previewHeader, size.width, size.height);
  ComputePreview(d, level, out, stride);
  return d.previewSink->show(d.previewSink->context, level, d.previewHeader, out);
}

// False when the decode must stop: no memory for the mapping of a palette preview, or the sink said so.
bool ShowColorPreview(DecoderState& d, int level) {
  const PreviewSize size = PreviewOf(d, level);
  const size_t rowBytes = 3 * size_t(size.width);
  uint8_t* out = PreviewPixels(d, PaddedRow(rowBytes) * size_t(size.height));
  if (!out) return true;  // no room for this preview: it is skipped
  FillPreviewHeader(d, d.previewHeader, size.width, size.height);
  ComputePreview(d, level, out, rowBytes);

  if (!FixedPalettePreviews(d)) {
    PadRows(out, rowBytes, size.height);
    return d.previewSink->show(d.previewSink->context, level, d.previewHeader, out);
  }

  const size_t indexStride = PaddedRow(size_t(size.width));
  auto* indices = static_cast<uint8_t*>(AllocBlock(d.heap, indexStride * size_t(size.height), true));
  if (!indices) return false;
  const uint16_t colours =
      QuantizeImageToBuffer(out, size.width, size.height, indices, 0, 1, d.previewPalette, 256, d.heap);
  if (colours == 0) {
    FreeBlock(d.heap, indices);
    return false;
  }
  PadRows(indices, size_t(size.width), size.height);
  const bool goOn = d.previewSink->show(d.previewSink->context, level, d.previewHeader, indices);
  FreeBlock(d.heap, indices);
  return goOn;
}

// The previews' palette before the first one: the grey ramp for grey images, the fixed 8 x 8 x 4
// palette for colour images on palette displays (red in the low bits, blue in the high ones).
// True when it is to be realised.
bool SetPreviewPalette(DecoderState& d) {
  if (d.colourType == kColourTypeGrey) {
    for (int n = 0; n < 256; ++n) d.previewHeader->colours[n] = {uint8_t(n), uint8_t(n), uint8_t(n), 0};
    return true;
  }
  if (!FixedPalettePreviews(d)) return false;
  for (int n = 0; n < 256; ++n) {
    const uint8_t red = uint8_t(32 * (n % 8)), green = uint8_t(32 * ((n / 8) % 8)), blue = uint8_t(64 * (n / 64));
    d.previewHeader->colours[n] = {blue, green, red, 0};
    d.previewPalette[3 * n] = blue;
    d.previewPalette[3 * n + 1] = green;
    d.previewPalette[3 * n + 2] = red;
  }
  return true;
}

uint16_t Finish(DecoderState& d, bool showing, uint16_t result) {
  if (showing) d.previewSink->end(d.previewSink->context);
  ReleaseSideBuffer(d);
  return result;
}

}  // namespace

PreviewSize PreviewOf(const DecoderState& d, int level) {
  const int s = d.levels - level;
  return {int16_t(d.paddedWidth >> s), int16_t(d.paddedHeight >> s), int16_t(1 << s)};
}

void ComputePreview(const DecoderState& d, int level, uint8_t* out, size_t stride) {
  const PreviewSize size = PreviewOf(d, level);
  if (d.colourType == kColourTypeGrey) {
    const int16_t offset = int16_t(d.planes[0].levelOffset);
    for (int r = 0; r < size.height; ++r) {
      const int16_t* samples = d.planeY + int64_t(r) * d.paddedWidth;
      uint8_t* row = out + size_t(r) * stride;
      for (int k = 0; k < size.width; ++k) {
        const int16_t v = int16_t(int16_t(samples[k] / size.divisor) + offset);
        row[k] = v < 0 ? 0 : v >= 255 ? 255 : uint8_t(v);
      }
      std::memset(row + size.width, 0, stride - size_t(size.width));
    }
    return;
  }
  // The colour conversion writes adjacent rows; they are spread to the stride afterwards.
  if (d.versionTag[3] == '2' && d.versionTag[5] == '3') {
    PreviewYiqV23(d, d.planeY, d.planeI, d.planeQ, out, size.height, size.width, size.divisor);
  } else if (d.versionTag[3] == '2' && (d.versionTag[5] == '4' || d.versionTag[5] == '5')) {
    PreviewYiq(d, d.planeY, d.planeI, d.planeQ, out, size.height, size.width, size.divisor);
  }
  const size_t rowBytes = 3 * size_t(size.width);
  if (stride != rowBytes) {
    for (int r = size.height - 1; r >= 0; --r) {
      std::memmove(out + size_t(r) * stride, out + size_t(r) * rowBytes, rowBytes);
      std::memset(out + size_t(r) * stride + rowBytes, 0, stride - rowBytes);
    }
  }
}

uint16_t ReconstructIncremental(DecoderState& d, uint8_t* pixelRows) {
  bool showing = false;
  if (d.incrementalDisplay == 1 && d.previewSink && d.previewHeader) {
    const bool realise = SetPreviewPalette(d);
    showing = d.previewSink->begin(d.previewSink->context, d.previewHeader, realise);
  }
  const int last = LevelsToUndo(d);
  const bool whole = last == d.levels;

  if (d.colourType == kColourTypeGrey) {
    for (int level = 0; level < last; ++level) {
      if (showing && !ShowGreyPreview(d, level)) return Finish(d, showing, 1);
      if (ReconstructPlaneLevel(d, d.planeY, kPlaneY, level)) return Finish(d, showing, 1);
    }
    if (whole) WriteGreyPixels(d, pixelRows);
    return Finish(d, showing, 0);
  }

  for (int level = 0; level < last; ++level) {
    if ((showing && !ShowColorPreview(d, level)) || ReconstructPlaneLevel(d, d.planeY, kPlaneY, level) ||
        ReconstructPlaneLevel(d, d.planeI, kPlaneI, level) || ReconstructPlaneLevel(d, d.planeQ, kPlaneQ, level)) {
      return Finish(d, showing, 1);
    }
  }
  if (whole) WriteColourPixels(d, pixelRows);
  return Finish(d, showing, 0);
}

bool StartLevelPreviews(DecoderState& d) {
  if (!d.previewSink || !d.previewHeader) return false;
  const bool realise = SetPreviewPalette(d);
  return d.previewSink->begin(d.previewSink->context, d.previewHeader, realise);
}

bool ShowLevelPreview(DecoderState& d, int level) {
  return d.colourType == kColourTypeGrey ? ShowGreyPreview(d, level) : ShowColorPreview(d, level);
}

void EndLevelPreviews(DecoderState& d, bool showing) { Finish(d, showing, 0); }

}  // namespace quorvane
