// Headless StretchDIBits: 8-bit (colour table or palette indices), 24-bit and 32-bit uncompressed
// DIBs, bottom-up or top-down, stretched onto a device context by the context's stretch mode.
//
// Sampling follows the GDI of our Windows test platform, measured pixel by pixel, so that a window
// shows the same pixels in both builds. For destination pixel d of a run of D pixels, source
// pixels counted from the left, or from the top line as shown whatever the DIB's row order:
// - enlarging (D >= S) shows pixel floor(((2d + 1) S - 1) / 2D), the one under the destination
//   pixel's centre, a centre on a boundary taking the earlier pixel;
// - shrinking covers pixels [round(d S / D), round((d + 1) S / D)), halves rounding up;
//   COLORONCOLOR keeps the last of them across (columns) and the first of them down (lines),
//   BLACKONWHITE ANDs them, WHITEONBLACK ORs them, HALFTONE averages them (there that GDI
//   filters instead, which is not copied here).
// A negative destination extent counts d from the far edge, a negative source extent counts the
// source pixels from the far edge, each independently.
// The colours then go through the device (palette mapping on an 8-bit display, see DeviceColour).
#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "platform/headless/window_system.h"

namespace headless {

namespace {

// Source pixels covered by one destination pixel, as offsets inside the source rectangle.
struct Run {
  int64_t first;
  int64_t count;
  int64_t nearest;  // the one COLORONCOLOR keeps
};

// How a run of pixels is sampled: the axis decides which pixel COLORONCOLOR keeps when shrinking.
struct Axis {
  int64_t destination;
  int64_t source;
  bool destinationReversed;  // negative destination extent
  bool sourceReversed;       // negative source extent
  bool rows;
};

// Source offset round(k * S / D), halves up. The products stay below 2^64 for extents up to 2^31.
int64_t Boundary(const Axis& axis, int64_t k) {
  uint64_t s = static_cast<uint64_t>(axis.source), d = static_cast<uint64_t>(axis.destination);
  return static_cast<int64_t>((2 * static_cast<uint64_t>(k) * s + d) / (2 * d));
}

// For destination pixels [begin, end), counted from the left or top edge, the source pixels each
// covers. Only the visible part is mapped, however large the destination.
std::vector<Run> MapRun(int64_t begin, int64_t end, const Axis& axis) {
  std::vector<Run> runs;
  runs.reserve(static_cast<size_t>(end - begin));
  const uint64_t s = static_cast<uint64_t>(axis.source), dd = static_cast<uint64_t>(axis.destination);
  for (int64_t p = begin; p < end; ++p) {
    int64_t d = axis.destinationReversed ? axis.destination - 1 - p : p;
    int64_t first, last, nearest;  // last exclusive
    if (axis.destination >= axis.source) {
      first = static_cast<int64_t>(((2 * static_cast<uint64_t>(d) + 1) * s - 1) / (2 * dd));
      last = first + 1;
      nearest = first;
    } else {
      first = Boundary(axis, d);
      last = Boundary(axis, d + 1);
      nearest = axis.rows ? first : last - 1;
    }
    if (axis.sourceReversed) {
      runs.push_back(Run{axis.source - last, last - first, axis.source - 1 - nearest});
    } else {
      runs.push_back(Run{first, last - first, nearest});
    }
  }
  return runs;
}

struct Dib {
  const BYTE* bits = nullptr;
  int64_t width = 0;
  int64_t height = 0;
  int64_t stride = 0;
  bool topDown = false;
  int bitCount = 0;
  std::vector<COLORREF> table;  // the colour of each 8-bit index, before the device maps it

  // Colour of the pixel in column x, row y counted from the DIB's first stored row.
  COLORREF Pixel(int64_t x, int64_t storedRow) const {
    const BYTE* row = bits + storedRow * stride;
    switch (bitCount) {
      case 8:
        return table[row[x]];
      case 24:
        return RGB(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
      default:
        return RGB(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
    }
  }
};

bool ReadDib(const DeviceContext& dc, const VOID* bits, const BITMAPINFO* info, UINT usage, Dib& dib) {
  const BITMAPINFOHEADER& header = info->bmiHeader;
  if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biPlanes != 1 || header.biCompression != BI_RGB ||
      header.biWidth <= 0 || header.biHeight == 0 || header.biHeight == INT32_MIN) {
    return false;
  }
  if (header.biBitCount != 8 && header.biBitCount != 24 && header.biBitCount != 32) return false;
  if (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS) return false;
  dib.bits = static_cast<const BYTE*>(bits);
  dib.width = header.biWidth;
  dib.height = std::llabs(static_cast<int64_t>(header.biHeight));
  dib.topDown = header.biHeight < 0;
  dib.bitCount = header.biBitCount;
  dib.stride = (dib.width * dib.bitCount + 31) / 32 * 4;
  if (dib.bitCount != 8) return true;

  // An index past the table's entries shows as entry 0.
  size_t entries = header.biClrUsed ? std::min<size_t>(header.biClrUsed, 256) : 256;
  const BYTE* tableStart = reinterpret_cast<const BYTE*>(info) + header.biSize;
  dib.table.assign(256, 0);
  std::vector<COLORREF> given(entries);
  for (size_t i = 0; i < entries; ++i) {
    if (usage == DIB_RGB_COLORS) {
      const RGBQUAD* quad = reinterpret_cast<const RGBQUAD*>(tableStart) + i;
      given[i] = RGB(quad->rgbRed, quad->rgbGreen, quad->rgbBlue);
    } else {
      WORD index = reinterpret_cast<const WORD*>(tableStart)[i];
      given[i] = PALETTEINDEX(index);
    }
  }
  for (size_t i = 0; i < 256; ++i) dib.table[i] = given[i < entries ? i : 0];
  if (usage == DIB_PAL_COLORS) {
    for (COLORREF& colour : dib.table) colour = DeviceColour(dc, colour);
  }
  return true;
}

struct RowMapping {
  const Dib* dib;
  int64_t ySrc;        // the source rectangle's origin row (from the bottom for a bottom-up DIB)
  int64_t sourceRows;  // its height
};

// Row `r` of the source rectangle, counted from its top line as shown, as a stored row index.
// A bottom-up DIB stores its bottom line first and its origin is the bottom-left corner.
int64_t StoredRow(const RowMapping& mapping, int64_t r) {
  if (mapping.dib->topDown) return mapping.ySrc + r;
  return mapping.ySrc + mapping.sourceRows - 1 - r;
}

COLORREF Combine(int mode, const RowMapping& mapping, int64_t sourceLeft, const Run& column, const Run& row) {
  const Dib& dib = *mapping.dib;
  if (mode == COLORONCOLOR || (column.count == 1 && row.count == 1)) {
    return dib.Pixel(sourceLeft + column.nearest, StoredRow(mapping, row.nearest));
  }
  int64_t x0 = sourceLeft + column.first, columns = column.count, rowFirst = row.first, rows = row.count;
  COLORREF combined = mode == BLACKONWHITE ? 0x00FFFFFF : 0;
  uint64_t red = 0, green = 0, blue = 0;
  for (int64_t r = 0; r < rows; ++r) {
    int64_t stored = StoredRow(mapping, rowFirst + r);
    for (int64_t c = 0; c < columns; ++c) {
      COLORREF pixel = dib.Pixel(x0 + c, stored);
      if (mode == BLACKONWHITE) combined &= pixel;
      else if (mode == WHITEONBLACK) combined |= pixel;
      red += GetRValue(pixel);
      green += GetGValue(pixel);
      blue += GetBValue(pixel);
    }
  }
  if (mode != HALFTONE) return combined;
  uint64_t count = static_cast<uint64_t>(columns * rows);
  return RGB((red + count / 2) / count, (green + count / 2) / count, (blue + count / 2) / count);
}

}  // namespace

}  // namespace headless

using namespace headless;

int WINAPI StretchDIBits(HDC hdc, int xDest, int yDest, int DestWidth, int DestHeight, int xSrc, int ySrc,
                         int SrcWidth, int SrcHeight, const VOID* lpBits, const BITMAPINFO* lpbmi, UINT iUsage,
                         DWORD rop) {
  DeviceContext* dc = FindDc(hdc, "StretchDIBits");
  if (!dc || !lpBits || !lpbmi || rop != SRCCOPY) return 0;
  if (DestWidth == 0 || DestHeight == 0 || SrcWidth == 0 || SrcHeight == 0) return 0;
  Dib dib;
  if (!ReadDib(*dc, lpBits, lpbmi, iUsage, dib)) return 0;

  // A negative extent runs the rectangle the other way from its origin (see MapRun for the sampling).
  int64_t destW = std::llabs(static_cast<int64_t>(DestWidth)), destH = std::llabs(static_cast<int64_t>(DestHeight));
  int64_t srcW = std::llabs(static_cast<int64_t>(SrcWidth)), srcH = std::llabs(static_cast<int64_t>(SrcHeight));
  int64_t destLeft = DestWidth < 0 ? static_cast<int64_t>(xDest) + DestWidth + 1 : xDest;
  int64_t destTop = DestHeight < 0 ? static_cast<int64_t>(yDest) + DestHeight + 1 : yDest;
  int64_t srcLeft = SrcWidth < 0 ? static_cast<int64_t>(xSrc) + SrcWidth + 1 : xSrc;
  int64_t srcOrigin = SrcHeight < 0 ? static_cast<int64_t>(ySrc) + SrcHeight + 1 : ySrc;

  Surface* surface = DcSurface(*dc);
  RECT area = dc->clip;
  if (surface) {
    area.left = std::max<LONG>(area.left, 0);
    area.top = std::max<LONG>(area.top, 0);
    area.right = std::min<LONG>(area.right, surface->width);
    area.bottom = std::min<LONG>(area.bottom, surface->height);
  }
  // Only the part of the destination that can show anything is mapped.
  int64_t visibleLeft = std::max<int64_t>(destLeft, area.left), visibleRight = std::min<int64_t>(destLeft + destW, area.right);
  int64_t visibleTop = std::max<int64_t>(destTop, area.top), visibleBottom = std::min<int64_t>(destTop + destH, area.bottom);
  if (!surface || visibleLeft >= visibleRight || visibleTop >= visibleBottom) return static_cast<int>(srcH);

  std::vector<Run> columns = MapRun(visibleLeft - destLeft, visibleRight - destLeft,
                                    Axis{destW, srcW, DestWidth < 0, SrcWidth < 0, false});
  std::vector<Run> rows = MapRun(visibleTop - destTop, visibleBottom - destTop,
                                 Axis{destH, srcH, DestHeight < 0, SrcHeight < 0, true});
  RowMapping mapping{&dib, srcOrigin, srcH};
  std::unordered_map<COLORREF, COLORREF> shown;  // device colour of each source colour
  for (int64_t y = visibleTop; y < visibleBottom; ++y) {
    const Run& rowRun = rows[static_cast<size_t>(y - visibleTop)];
    // Source rows outside the DIB are not drawn.
    int64_t firstStored = StoredRow(mapping, rowRun.first);
    int64_t lastStored = StoredRow(mapping, rowRun.first + rowRun.count - 1);
    if (std::min(firstStored, lastStored) < 0 || std::max(firstStored, lastStored) >= dib.height) continue;
    for (int64_t x = visibleLeft; x < visibleRight; ++x) {
      const Run& columnRun = columns[static_cast<size_t>(x - visibleLeft)];
      int64_t sourceX = srcLeft + columnRun.first;
      if (sourceX < 0 || sourceX + columnRun.count > dib.width) continue;
      COLORREF colour = Combine(dc->stretchMode, mapping, srcLeft, columnRun, rowRun);
      auto known = shown.find(colour);
      if (known == shown.end()) known = shown.emplace(colour, DeviceColour(*dc, colour)).first;
      *surface->At(static_cast<int>(x), static_cast<int>(y)) = known->second;
    }
  }
  if (dc->kind == DcKind::Window && TheState().drawListener)
    TheState().drawListener(dc->window, static_cast<int>(srcW), static_cast<int>(srcH));
  return static_cast<int>(srcH);
}
