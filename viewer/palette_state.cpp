// Palette objects made from a DIB's colour table, and the process-wide palette state.
#include "platform/global_block.h"
#include "viewer/viewer.h"

CPalette* CurrentPalette = nullptr;
CPalette* BrowserPalette = nullptr;

CPalette* CreateImagePalette(const uint8_t* dib) {
  if (!dib) return nullptr;
  CPalette* palette = new CPalette;
  if (!palette) return nullptr;
  auto* record = static_cast<LOGPALETTE*>(
      AllocGlobalBlock(sizeof(LOGPALETTE) + 255 * sizeof(PALETTEENTRY), true));
  if (!record) {
    delete palette;
    return nullptr;
  }
  record->palVersion = 0x300;
  record->palNumEntries = 256;
  const uint8_t* table = dib + sizeof(BITMAPINFOHEADER);
  for (int i = 0; i < 256; ++i) {
    PALETTEENTRY& e = record->palPalEntry[i];
    e.peBlue = table[4 * i];
    e.peGreen = table[4 * i + 1];
    e.peRed = table[4 * i + 2];
    e.peFlags = 0;
  }
  if (!palette->CreatePalette(record)) {
    delete palette;
    palette = nullptr;
  }
  FreeGlobalBlock(record);
  return palette;
}

void DeleteImagePalette(CPalette* palette) {
  if (!palette) return;
  if (CurrentPalette == palette) CurrentPalette = BrowserPalette;
  // BrowserPalette names whatever a device context held before our palette went in; should that
  // have been this very palette, it must not outlive it either.
  if (CurrentPalette == palette) CurrentPalette = nullptr;
  if (BrowserPalette == palette) BrowserPalette = nullptr;
  delete palette;
}
