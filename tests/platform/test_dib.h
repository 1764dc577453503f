// Small DIBs for the stretch tests: every pixel a known colour, padding bytes filled with junk.
#pragma once

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/win32.h"

struct TestDib {
  std::vector<BYTE> info;  // header and colour table
  std::vector<BYTE> bits;
  const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(info.data()); }
  BITMAPINFOHEADER* Header() { return reinterpret_cast<BITMAPINFOHEADER*>(info.data()); }
};

// colourOf(x, y) gives the colour of column x of the y-th line from the top as shown. For 8 bits,
// pixel (x, y) holds index (x + 3y) mod 256 and the table maps index i to TableColour(i).
inline COLORREF TableColour(int i) { return RGB(i, 255 - i, (i * 37) & 255); }
inline COLORREF TrueColour(int x, int y) { return RGB(x * 16 + 1, y * 16 + 2, ((x ^ y) * 8 + 3) & 255); }
inline int IndexAt(int x, int y) { return (x + 3 * y) & 255; }

inline TestDib MakeDib(int bitCount, int width, int height, const std::function<COLORREF(int, int)>& colourOf = TrueColour) {
  TestDib dib;
  int tableEntries = bitCount == 8 ? 256 : 0;
  dib.info.assign(sizeof(BITMAPINFOHEADER) + 4 * tableEntries, 0);
  BITMAPINFOHEADER* header = dib.Header();
  header->biSize = sizeof(BITMAPINFOHEADER);
  header->biWidth = width;
  header->biHeight = height;
  header->biPlanes = 1;
  header->biBitCount = static_cast<WORD>(bitCount);
  header->biCompression = BI_RGB;
  RGBQUAD* table = reinterpret_cast<RGBQUAD*>(dib.info.data() + sizeof(BITMAPINFOHEADER));
  for (int i = 0; i < tableEntries; ++i) {
    COLORREF colour = TableColour(i);
    table[i] = RGBQUAD{GetBValue(colour), GetGValue(colour), GetRValue(colour), 0};
  }
  int rows = std::abs(height);
  size_t stride = (static_cast<size_t>(width) * bitCount + 31) / 32 * 4;
  dib.bits.assign(stride * rows, 0xEE);
  for (int y = 0; y < rows; ++y) {
    int stored = height < 0 ? y : rows - 1 - y;
    BYTE* row = &dib.bits[stored * stride];
    for (int x = 0; x < width; ++x) {
      if (bitCount == 8) {
        row[x] = static_cast<BYTE>(IndexAt(x, y));
      } else {
        COLORREF colour = colourOf(x, y);
        BYTE* pixel = row + x * (bitCount / 8);
        pixel[0] = GetBValue(colour);
        pixel[1] = GetGValue(colour);
        pixel[2] = GetRValue(colour);
      }
    }
  }
  return dib;
}
