// Painting the incremental display's previews: device context, palette selection and realisation,
// StretchDIBits over the window's rectangle, invalidation, and the release of it all at the end.
#include "plugin/preview_painter.h"

#include <cstring>

#include "platform/global_block.h"

using namespace quorvane;

namespace {

static_assert(sizeof(BITMAPINFOHEADER) == sizeof(DibHeader), "one bitmap header layout");
static_assert(sizeof(RGBQUAD) == sizeof(DibColour), "one colour table entry layout");

// The decoder's preview header as the window system takes it: a BITMAPINFO with a full table.
struct BitmapInfo256 {
  BITMAPINFOHEADER header;
  RGBQUAD colours[256];
};
static_assert(sizeof(BitmapInfo256) == sizeof(DibInfo), "one header and table layout");

void RealizeDibPalette(PreviewPainter* painter, const DibInfo* header) {
  auto* record = static_cast<LOGPALETTE*>(AllocGlobalBlock(sizeof(LOGPALETTE) + 255 * sizeof(PALETTEENTRY), true));
  if (!record) return;
  record->palVersion = 0x300;
  record->palNumEntries = 256;
  for (int n = 0; n < 256; ++n) {
    const DibColour& c = header->colours[n];
    record->palPalEntry[n] = {c.red, c.green, c.blue, 0};
  }
  HPALETTE palette = CreatePalette(record);
  FreeGlobalBlock(record);
  painter->palette = palette;
  if (palette) {
    painter->previousPalette = SelectPalette(painter->dc, palette, FALSE);
    RealizePalette(painter->dc);
  }
}

bool BeginPainting(void* context, const DibInfo* header, bool realisePalette) {
  auto* painter = static_cast<PreviewPainter*>(context);
  painter->dc = nullptr;
  painter->palette = nullptr;
  painter->previousPalette = nullptr;
  if (!painter->window) return false;
  painter->dc = GetDC(painter->window);
  if (!painter->dc) return false;
  if (realisePalette) RealizeDibPalette(painter, header);
  return true;
}

bool PaintPreview(void* context, int, const DibInfo* header, const uint8_t* pixels) {
  auto* painter = static_cast<PreviewPainter*>(context);
  RECT window{0, 0, 0, 0};
  GetWindowRect(painter->window, &window);
  const int width = window.right > window.left ? window.right - window.left : window.left - window.right;
  const int height = window.bottom > window.top ? window.bottom - window.top : window.top - window.bottom;
  BitmapInfo256 info;
  std::memcpy(&info, header, sizeof info);
  StretchDIBits(painter->dc, 0, 0, width, height, 0, 0, header->header.biWidth, header->header.biHeight, pixels,
                reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, SRCCOPY);
  InvalidateRect(painter->window, nullptr, FALSE);
  return true;
}

void EndPainting(void* context) {
  auto* painter = static_cast<PreviewPainter*>(context);
  if (painter->previousPalette) SelectPalette(painter->dc, painter->previousPalette, FALSE);
  if (painter->palette) DeleteObject(painter->palette);
  painter->previousPalette = nullptr;
  painter->palette = nullptr;
  if (painter->dc) ReleaseDC(painter->window, painter->dc);
  painter->dc = nullptr;
}

}  // namespace

PreviewSink WindowPreviewSink(PreviewPainter* painter) { return {painter, BeginPainting, PaintPreview, EndPainting}; }
