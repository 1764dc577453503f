// Incremental order with previews: the levels are undone across the planes, level 0 of y, i, q,
// then level 1, ...; before each level the current low band is painted, stretched over the plug-in
// window, through a grey palette, as a 24-bit bitmap, or mapped to a fixed 8 x 8 x 4 palette.
// This is the one part of the reconstruction that touches windows and GDI.
#include <cstring>

#include "colour/quantize.h"
#include "platform/global_block.h"
#include "reconstruct/reconstruct.h"

void ShowGreyPreview(int level, HDC dc);
uint16_t ShowColorPreview(int level, HDC dc);
void FillPreviewHeader(uint16_t colourType, BITMAPINFO* header, int16_t width, int16_t height);
void RealizeDibPalette(HDC dc, const BITMAPINFO* bitmapInfo);

namespace {

struct PreviewSize {
  int16_t width, height, divisor;
};

PreviewSize PreviewOf(int level) {
  const DecoderState& d = TheDecoder;
  const int s = d.levels - level;
  return {int16_t(d.paddedWidth >> s), int16_t(d.paddedHeight >> s), int16_t(1 << s)};
}

size_t PaddedRow(size_t bytes) { return (bytes + 3) & ~size_t(3); }

// Where a preview's pixels go: the front of the output rows, or, for a preview larger than those
// rows (an image much smaller than its padded size), a buffer of its own kept for the decode.
uint8_t* SideBuffer = nullptr;
size_t SideBufferBytes = 0;

uint8_t* PreviewPixels(size_t bytes) {
  const DecoderState& d = TheDecoder;
  if (int64_t(bytes) <= d.bitsSize) return d.outputPixels;
  if (bytes > SideBufferBytes) {
    FreeGlobalBlock(SideBuffer);
    SideBuffer = static_cast<uint8_t*>(AllocGlobalBlock(bytes, true));
    SideBufferBytes = SideBuffer ? bytes : 0;
  }
  return SideBuffer;
}

void ReleaseSideBuffer() {
  FreeGlobalBlock(SideBuffer);
  SideBuffer = nullptr;
  SideBufferBytes = 0;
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

void StretchPreview(HDC dc, const PreviewSize& size, const uint8_t* pixels) {
  const DecoderState& d = TheDecoder;
  RECT window{0, 0, 0, 0};
  GetWindowRect(d.pluginWindow, &window);
  const int width = window.right > window.left ? window.right - window.left : window.left - window.right;
  const int height = window.bottom > window.top ? window.bottom - window.top : window.top - window.bottom;
  StretchDIBits(dc, 0, 0, width, height, 0, 0, size.width, size.height, pixels, d.previewHeader, DIB_RGB_COLORS,
                SRCCOPY);
}

void ShowNullDcMessage() { MessageBoxA(nullptr, "NULL HDC!!", "ERROR", MB_OK); }

void ReleasePreviewPalette(HDC dc) {
  DecoderState& d = TheDecoder;
  if (d.previousPalette) SelectPalette(dc, static_cast<HPALETTE>(d.previousPalette), FALSE);
  if (d.previewPaletteHandle) DeleteObject(static_cast<HGDIOBJ>(d.previewPaletteHandle));
  d.previousPalette = nullptr;
  d.previewPaletteHandle = nullptr;
  if (dc) ReleaseDC(d.pluginWindow, dc);
  ReleaseSideBuffer();
}

}  // namespace

void FillPreviewHeader(uint16_t colourType, BITMAPINFO* header, int16_t width, int16_t height) {
  BITMAPINFOHEADER& h = header->bmiHeader;
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biXPelsPerMeter = 0;
  h.biYPelsPerMeter = 0;
  if (colourType == kColourTypeGrey || paletteDisplay) {
    h.biBitCount = 8;
    h.biCompression = BI_RGB;
    h.biSizeImage = 0;
    h.biClrUsed = 256;
    h.biClrImportant = 256;
  } else if (colourType == kColourTypeColour) {
    h.biBitCount = 24;
    h.biCompression = BI_RGB;
    h.biSizeImage = 0;
    h.biClrUsed = 0;
    h.biClrImportant = 0;
  }
}

void RealizeDibPalette(HDC dc, const BITMAPINFO* bitmapInfo) {
  DecoderState& d = TheDecoder;
  auto* record = static_cast<LOGPALETTE*>(AllocGlobalBlock(sizeof(LOGPALETTE) + 255 * sizeof(PALETTEENTRY), true));
  if (!record) return;
  record->palVersion = 0x300;
  record->palNumEntries = 256;
  for (int n = 0; n < 256; ++n) {
    const RGBQUAD& c = bitmapInfo->bmiColors[n];
    record->palPalEntry[n] = {c.rgbRed, c.rgbGreen, c.rgbBlue, 0};
  }
  HPALETTE palette = CreatePalette(record);
  FreeGlobalBlock(record);
  d.previewPaletteHandle = palette;
  if (palette) {
    d.previousPalette = SelectPalette(dc, palette, FALSE);
    RealizePalette(dc);
  }
}

void ShowGreyPreview(int level, HDC dc) {
  if (!dc) {
    ShowNullDcMessage();
    return;
  }
  const DecoderState& d = TheDecoder;
  const PreviewSize size = PreviewOf(level);
  const size_t stride = PaddedRow(size_t(size.width));
  uint8_t* out = PreviewPixels(stride * size_t(size.height));
  if (!out) return;  // no room for this preview: it is skipped
  FillPreviewHeader(d.colourType, d.previewHeader, size.width, size.height);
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
  StretchPreview(dc, size, out);
  InvalidateRect(d.pluginWindow, nullptr, FALSE);
}

uint16_t ShowColorPreview(int level, HDC dc) {
  if (!dc) {
    ShowNullDcMessage();
    return 1;
  }
  DecoderState& d = TheDecoder;
  const PreviewSize size = PreviewOf(level);
  const size_t rowBytes = 3 * size_t(size.width);
  uint8_t* out = PreviewPixels(PaddedRow(rowBytes) * size_t(size.height));
  if (!out) return 0;  // no room for this preview: it is skipped
  FillPreviewHeader(d.colourType, d.previewHeader, size.width, size.height);
  if (d.versionTag[3] == '2' && d.versionTag[5] == '3') {
    PreviewYiqV23(d.planeY, d.planeI, d.planeQ, out, size.height, size.width, size.divisor);
  } else if (d.versionTag[3] == '2' && (d.versionTag[5] == '4' || d.versionTag[5] == '5')) {
    PreviewYiq(d.planeY, d.planeI, d.planeQ, out, size.height, size.width, size.divisor);
  }

  if (!paletteDisplay) {
    PadRows(out, rowBytes, size.height);
    StretchPreview(dc, size, out);
    InvalidateRect(d.pluginWindow, nullptr, FALSE);
    return 0;
  }

  const size_t indexStride = PaddedRow(size_t(size.width));
  auto* indices = static_cast<uint8_t*>(AllocGlobalBlock(indexStride * size_t(size.height), true));
  if (!indices) return 1;
  const int32_t savedWidth = d.width, savedHeight = d.height;
  d.width = size.width;  // the mapping pass takes its pixel count from the decoder's size
  d.height = size.height;
  const uint16_t colours = QuantizeToBuffer(out, indices, 0, 1, d.previewPalette, 256);
  d.width = savedWidth;
  d.height = savedHeight;
  if (colours == 0) {
    FreeGlobalBlock(indices);
    return 1;
  }
  PadRows(indices, size_t(size.width), size.height);
  StretchPreview(dc, size, indices);
  FreeGlobalBlock(indices);
  InvalidateRect(d.pluginWindow, nullptr, FALSE);
  return 0;
}

uint16_t ReconstructIncremental(uint8_t* pixelRows) {
  DecoderState& d = TheDecoder;
  HDC dc = nullptr;
  d.previewPaletteHandle = nullptr;
  d.previousPalette = nullptr;
  if (d.incrementalDisplay == 1 && d.pluginWindow && d.previewHeader) dc = GetDC(d.pluginWindow);

  if (d.colourType == kColourTypeGrey) {
    if (dc) {
      for (int n = 0; n < 256; ++n) d.previewHeader->bmiColors[n] = {BYTE(n), BYTE(n), BYTE(n), 0};
      RealizeDibPalette(dc, d.previewHeader);
    }
    for (int level = 0; level < d.levels; ++level) {
      if (dc) ShowGreyPreview(level, dc);
      if (ReconstructPlaneLevel(d.planeY, kPlaneY, level)) {
        ReleasePreviewPalette(dc);
        return 1;
      }
    }
    WriteGreyPixels(pixelRows);
    ReleasePreviewPalette(dc);
    return 0;
  }

  if (paletteDisplay && dc) {
    for (int n = 0; n < 256; ++n) {
      const BYTE red = BYTE(32 * (n % 8)), green = BYTE(32 * ((n / 8) % 8)), blue = BYTE(64 * (n / 64));
      d.previewHeader->bmiColors[n] = {blue, green, red, 0};
      d.previewPalette[3 * n] = blue;
      d.previewPalette[3 * n + 1] = green;
      d.previewPalette[3 * n + 2] = red;
    }
    RealizeDibPalette(dc, d.previewHeader);
  }
  for (int level = 0; level < d.levels; ++level) {
    if ((dc && ShowColorPreview(level, dc)) || ReconstructPlaneLevel(d.planeY, kPlaneY, level) ||
        ReconstructPlaneLevel(d.planeI, kPlaneI, level) || ReconstructPlaneLevel(d.planeQ, kPlaneQ, level)) {
      ReleasePreviewPalette(dc);
      return 1;
    }
  }
  WriteColourPixels(pixelRows);
  ReleasePreviewPalette(dc);
  return 0;
}
