// The image window's context menu, its information box and the switch to the browser's palette.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "viewer/viewer.h"

using namespace quorvane;

void ImageViewWnd::OnRButtonDown(UINT, CPoint point) {
  Default();
  if (!ImageReady()) return;
  CMenu menu;
  if (!menu.CreatePopupMenu()) return;
  menu.AppendMenuItem(MF_STRING, kImageInfoCommand, "Image Info ");
  {
    CClientDC dc(this);
    // The palette switch makes sense only where the display itself works through a palette.
    if (dc.GetSafeHdc() && dc.GetDeviceCaps(BITSPIXEL) < 12)
      menu.AppendMenuItem(MF_STRING, kNetscapePaletteCommand, "Netscape Palette");
  }
  ClientToScreen(&point);
  menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, point.x, point.y, this);
  menu.DestroyMenu();
}

namespace {

// Formats at the end of the text so far, never past capacity.
void AppendFormat(char* text, size_t capacity, const char* format, ...) {
  const size_t used = std::strlen(text);
  if (used + 1 >= capacity) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(text + used, capacity - used, format, args);
  va_end(args);
}

}  // namespace

void ImageViewWnd::FormatImageInfo(const PluginInstance& p, char* text, size_t capacity) {
  BITMAPINFOHEADER h;
  std::memcpy(&h, p.dib, sizeof h);
  const char* quantized = paletteDisplay && p.imageBpp != 8 ? "Yes" : "No";
  const char* dithered = paletteDisplay && p.ditherEnabled ? "Yes" : "No";
  text[0] = '\0';
  AppendFormat(text, capacity,
               "Decomp Time\t\t%5.2f s\n\rCompression Ratio\t\t%2.0f:1\n\rOriginal Size \t\t%d x %d\n\r",
               p.decompTime, p.compressionRatio, int(int16_t(h.biWidth)), int(int16_t(h.biHeight)));
  AppendFormat(text, capacity, "Scaled Size\t\t%d x %d\n\r", int(p.windowWidth), int(p.windowHeight));
  AppendFormat(text, capacity, "x Scaling factor\t\t%2.2f\n\ry Scaling factor\t\t%2.2f\n\r", p.xScalingFactor,
               p.yScalingFactor);
  AppendFormat(text, capacity, "File Size:\t\t\t%ld\n\rBitmap Size:\t\t%ld\n\rQuantized\t\t%s\n\r",
               long(p.fileBufferSize) - kBufferSlack, long(p.dibSize) - kBufferSlack, quantized);
  AppendFormat(text, capacity, "Dither\t\t\t%s\n\rOriginal bpp\t\t%d\n\rDisplay Incrementally\t%s", dithered,
               int(p.imageBpp), p.incrementalEnabled ? "Yes" : "No");
}

void ImageViewWnd::OnImageInfo() {
  if (!ImageReady()) {
    ShowMessageBox("Image not finished loading", "Image Info", MB_OK);
    return;
  }
  char text[512];
  FormatImageInfo(*instance_, text, sizeof text);
  ShowMessageBox(text, "Image Information", MB_OK);
}

void ImageViewWnd::OnNetscapePalette() {
  if (!ImageReady()) return;
  CurrentPalette = BrowserPalette;
  Repaint();
}
