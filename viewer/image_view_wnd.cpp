// The image view window: its message map, the paint that stretches the DIB over the whole window,
// and the left click that brings back the image's own palette.
#include <cstring>

#include "viewer/viewer.h"

using namespace quorvane;

const MessageMapEntry ImageViewWnd::kMessageEntries[] = {
    OnMessage(WM_PAINT, &ImageViewWnd::OnPaint),
    OnMessage(WM_LBUTTONDOWN, &ImageViewWnd::OnLButtonDown),
    OnMessage(WM_RBUTTONDOWN, &ImageViewWnd::OnRButtonDown),
    OnCommand(kImageInfoCommand, &ImageViewWnd::OnImageInfo),
    OnCommand(kNetscapePaletteCommand, &ImageViewWnd::OnNetscapePalette),
    EndOfMessageMap(),
};
const MessageMap ImageViewWnd::kMessageMap = {&CWnd::kMessageMap, ImageViewWnd::kMessageEntries};

ImageViewWnd::~ImageViewWnd() = default;

const MessageMap* ImageViewWnd::GetMessageMap() const { return &kMessageMap; }

WNDPROC* ImageViewWnd::GetSuperWndProcAddr() { return CWnd::GetSuperWndProcAddr(); }

void ImageViewWnd::Repaint() {
  Invalidate(FALSE);
  UpdateWindow();
}

namespace {

uint32_t ReadU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t ReadU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The pixel rows of a packed DIB follow its header and colour table.
const uint8_t* DibBits(const uint8_t* dib) {
  const uint32_t headerSize = ReadU32(dib);
  if (headerSize == 12) {  // core header: 3-byte colour entries
    const uint16_t bitCount = ReadU16(dib + 10);
    const uint32_t entries = bitCount <= 8 ? 1u << bitCount : 0;
    return dib + headerSize + 3 * entries;
  }
  BITMAPINFOHEADER h;
  std::memcpy(&h, dib, sizeof h);
  uint32_t entries = h.biBitCount <= 8 ? 1u << h.biBitCount : 0;
  if (headerSize >= 36 && h.biClrUsed != 0) entries = h.biClrUsed;
  return dib + headerSize + 4 * entries;
}

}  // namespace

void ImageViewWnd::OnPaint() {
  CPaintDC dc(this);  // validates the update region on every path
  if (!instance_ || !instance_->imageReady || !instance_->dib || !dc.GetSafeHdc()) return;
  if (paletteDisplay && CurrentPalette) {
    BrowserPalette = dc.SelectPalette(CurrentPalette, FALSE);
    dc.RealizePalette();
  }
  RECT window;
  GetWindowRect(&window);
  instance_->windowWidth = int16_t(window.right - window.left);
  instance_->windowHeight = int16_t(window.bottom - window.top);

  const uint8_t* dib = instance_->dib;
  const uint8_t* bits = DibBits(dib);
  LONG width, height;
  if (ReadU32(dib) == 12) {  // core header: 16-bit width and height
    width = int16_t(ReadU16(dib + 4));
    height = int16_t(ReadU16(dib + 6));
  } else {
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib, sizeof h);
    width = h.biWidth;
    height = h.biHeight;
  }
  instance_->yScalingFactor = double(instance_->windowHeight) / double(height);
  instance_->xScalingFactor = double(instance_->windowWidth) / double(width);

  dc.SetStretchBltMode(COLORONCOLOR);
  StretchDIBits(dc.GetSafeHdc(), 0, 0, instance_->windowWidth, instance_->windowHeight, 0, 0, width, height, bits,
                reinterpret_cast<const BITMAPINFO*>(dib), DIB_RGB_COLORS, SRCCOPY);
  if (BrowserPalette) dc.SelectPalette(BrowserPalette, TRUE);
}

void ImageViewWnd::OnLButtonDown(UINT, CPoint) {
  Default();
  if (!ImageReady()) return;
  CurrentPalette = instance_->palette;
  Repaint();
}
