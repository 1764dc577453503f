// Measures StretchDIBits sampling on a real GDI: draws DIBs whose pixels encode their coordinates
// (or one bit per pixel for the combining modes) and reads the destination back, printing which
// source column and stored row each destination pixel shows. Run by scripts/measure-stretch.
//
// Usage: stretch_probe OUT EXPERIMENT [window|memory]
// Experiments: grid, large, offsets, mixed, bothneg, andor.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int kAreaW = 2048, kAreaH = 1100;
const COLORREF kUntouched = RGB(0, 0xF0, 0);

HWND window;
HDC windowDc, memDc, readDc;
uint32_t* readBits;
FILE* out;

struct Target {
  const char* name;
  HDC dc;
};

LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    BeginPaint(w, &ps);
    EndPaint(w, &ps);
    return 0;
  }
  return DefWindowProcA(w, m, wp, lp);
}

// Pixel (x, storedRow) of a DIB: 24-bit encodes both coordinates; 8-bit one byte selected by `pass`.
COLORREF TableColour(int i) { return RGB(i, i ^ 0x5A, 255 - i); }

struct Dib {
  std::vector<uint8_t> info;
  std::vector<uint8_t> bits;
  BITMAPINFO* Info() { return reinterpret_cast<BITMAPINFO*>(info.data()); }
};

// pass for 8-bit: 0 x low byte, 1 x high byte, 2 row low byte, 3 row high byte.
Dib MakeDib(int bpp, int w, int h, bool topDown, int pass) {
  Dib d;
  d.info.assign(sizeof(BITMAPINFOHEADER) + 256 * 4, 0);
  BITMAPINFOHEADER* hd = reinterpret_cast<BITMAPINFOHEADER*>(d.info.data());
  hd->biSize = sizeof(BITMAPINFOHEADER);
  hd->biWidth = w;
  hd->biHeight = topDown ? -h : h;
  hd->biPlanes = 1;
  hd->biBitCount = WORD(bpp);
  hd->biCompression = BI_RGB;
  RGBQUAD* q = reinterpret_cast<RGBQUAD*>(d.info.data() + sizeof(BITMAPINFOHEADER));
  for (int i = 0; i < 256; ++i) {
    COLORREF c = TableColour(i);
    q[i].rgbRed = GetRValue(c);
    q[i].rgbGreen = GetGValue(c);
    q[i].rgbBlue = GetBValue(c);
  }
  int stride = (w * bpp + 31) / 32 * 4;
  d.bits.assign(size_t(stride) * h, 0);
  for (int r = 0; r < h; ++r) {
    uint8_t* row = d.bits.data() + size_t(r) * stride;
    for (int x = 0; x < w; ++x) {
      if (bpp == 8) {
        int v = pass == 0 ? x & 255 : pass == 1 ? x >> 8 : pass == 2 ? r & 255 : r >> 8;
        row[x] = uint8_t(v);
      } else {
        // R = x low, G = (x >> 8) | (row >> 8) << 4, B = row low
        row[3 * x + 2] = uint8_t(x & 255);
        row[3 * x + 1] = uint8_t((x >> 8) | ((r >> 8) << 4));
        row[3 * x + 0] = uint8_t(r & 255);
      }
    }
  }
  return d;
}

int Index8(uint32_t argb) {
  int red = (argb >> 16) & 255, green = (argb >> 8) & 255, blue = argb & 255;
  if (green == (red ^ 0x5A) && blue == 255 - red) return red;
  return -1;
}

struct Case {
  int bpp = 24;
  bool topDown = false;
  int dibW, dibH;
  int xSrc = 0, ySrc = 0, wSrc, hSrc;
  int xDst = 0, yDst = 0, wDst, hDst;
  int mode = COLORONCOLOR;
  HRGN clip = nullptr;
};

// Returns per destination pixel (row-major over the visible destination box) the source column
// and stored row, -1 when untouched, -2 when not decodable.
void Run(const Target& t, const Case& c, int boxX, int boxY, int boxW, int boxH, std::vector<int>& xs,
         std::vector<int>& ys) {
  xs.assign(size_t(boxW) * boxH, 0);
  ys.assign(size_t(boxW) * boxH, 0);
  int passes = c.bpp == 8 ? 4 : 1;
  for (int p = 0; p < passes; ++p) {
    if (c.bpp == 8 && p == 1 && c.dibW <= 256) continue;
    if (c.bpp == 8 && p == 3 && c.dibH <= 256) continue;
    Dib d = MakeDib(c.bpp, c.dibW, c.dibH, c.topDown, p);
    HBRUSH brush = CreateSolidBrush(kUntouched);
    RECT all{0, 0, kAreaW, kAreaH};
    SelectClipRgn(t.dc, nullptr);
    FillRect(t.dc, &all, brush);
    DeleteObject(brush);
    SelectClipRgn(t.dc, c.clip);
    SetStretchBltMode(t.dc, c.mode);
    StretchDIBits(t.dc, c.xDst, c.yDst, c.wDst, c.hDst, c.xSrc, c.ySrc, c.wSrc, c.hSrc, d.bits.data(), d.Info(),
                  DIB_RGB_COLORS, SRCCOPY);
    SelectClipRgn(t.dc, nullptr);
    GdiFlush();
    BitBlt(readDc, 0, 0, boxW, boxH, t.dc, boxX, boxY, SRCCOPY);
    GdiFlush();
    for (int y = 0; y < boxH; ++y) {
      for (int x = 0; x < boxW; ++x) {
        uint32_t v = readBits[size_t(y) * kAreaW + x] & 0xFFFFFF;
        size_t i = size_t(y) * boxW + x;
        if (v == kUntouched) {
          xs[i] = ys[i] = -1;
          continue;
        }
        if (c.bpp == 24) {
          int red = (v >> 16) & 255, green = (v >> 8) & 255, blue = v & 255;
          xs[i] = red | (green & 15) << 8;
          ys[i] = blue | (green >> 4) << 8;
        } else {
          int idx = Index8(v);
          if (idx < 0) {
            xs[i] = ys[i] = -2;
            continue;
          }
          if (xs[i] < 0) continue;
          if (p == 0) xs[i] = idx;
          else if (p == 1) xs[i] |= idx << 8;
          else if (p == 2) ys[i] = idx;
          else ys[i] |= idx << 8;
        }
      }
    }
  }
}

// Prints one case: the column mapping of the first row, the row mapping of the first column, and
// whether every pixel agrees with them (separable).
void Report(const char* label, const Target& t, const Case& c, int boxX, int boxY, int boxW, int boxH) {
  std::vector<int> xs, ys;
  Run(t, c, boxX, boxY, boxW, boxH, xs, ys);
  // Columns: from a row that is drawn.
  bool sep = true;
  std::vector<int> col(boxW, -1), row(boxH, -1);
  for (int y = 0; y < boxH; ++y)
    for (int x = 0; x < boxW; ++x) {
      size_t i = size_t(y) * boxW + x;
      if (xs[i] < 0) continue;
      if (col[x] < 0) col[x] = xs[i];
      else if (col[x] != xs[i]) sep = false;
      if (row[y] < 0) row[y] = ys[i];
      else if (row[y] != ys[i]) sep = false;
    }
  std::fprintf(out, "%s %s bpp=%d td=%d dib=%dx%d src=%d,%d,%d,%d dst=%d,%d,%d,%d mode=%d box=%d,%d,%d,%d sep=%d\n",
               label, t.name, c.bpp, c.topDown ? 1 : 0, c.dibW, c.dibH, c.xSrc, c.ySrc, c.wSrc, c.hSrc, c.xDst,
               c.yDst, c.wDst, c.hDst, c.mode, boxX, boxY, boxW, boxH, sep ? 1 : 0);
  std::fprintf(out, "X");
  for (int v : col) std::fprintf(out, " %d", v);
  std::fprintf(out, "\nY");
  for (int v : row) std::fprintf(out, " %d", v);
  std::fprintf(out, "\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: probe OUT EXPERIMENT\n");
    return 2;
  }
  out = std::fopen(argv[1], "w");
  std::string what = argv[2];
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "probe";
  wc.hbrBackground = HBRUSH(GetStockObject(WHITE_BRUSH));
  RegisterClassA(&wc);
  window = CreateWindowExA(0, "probe", "probe", WS_POPUP | WS_VISIBLE, 0, 0, kAreaW, kAreaH, nullptr, nullptr,
                           wc.hInstance, nullptr);
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  windowDc = GetDC(window);
  HDC screen = GetDC(nullptr);
  std::fprintf(out, "# screen bpp %d\n", GetDeviceCaps(screen, BITSPIXEL));
  memDc = CreateCompatibleDC(screen);
  HBITMAP memBitmap = CreateCompatibleBitmap(screen, kAreaW, kAreaH);
  SelectObject(memDc, memBitmap);
  readDc = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = kAreaW;
  bi.bmiHeader.biHeight = -kAreaH;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP readBitmap = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  readBits = static_cast<uint32_t*>(bits);
  SelectObject(readDc, readBitmap);
  Target win{"window", windowDc}, mem{"memory", memDc};

  if (what == "grid") {
    // Every (S, D) with S in 1..40 and D in 1..80 on both axes at once (S x S to D x D).
    const char* tname = argc > 3 ? argv[3] : "memory";
    Target t = std::strcmp(tname, "window") == 0 ? win : mem;
    for (int bpp : {24, 8})
      for (int td = 0; td < 2; ++td)
        for (int s = 1; s <= 40; ++s)
          for (int dd = 1; dd <= 80; ++dd) {
            Case c;
            c.bpp = bpp;
            c.topDown = td;
            c.dibW = c.dibH = c.wSrc = c.hSrc = s;
            c.wDst = c.hDst = dd;
            Report("grid", t, c, 0, 0, dd, dd);
          }
  } else if (what == "large") {
    const int pairs[][2] = {{512, 800}, {600, 333}, {75, 150}, {75, 800}, {53, 110}, {53, 600}, {75, 333},
                            {53, 777}, {1000, 999}, {999, 1000}, {1024, 1}, {1, 1024}, {640, 480},
                            {480, 640}, {300, 1000}, {1000, 300}, {257, 1025}, {1025, 257}, {2000, 1}, {1999, 3}};
    for (int bpp : {24, 8})
      for (int td = 0; td < 2; ++td)
        for (auto& p : pairs) {
          Case c;
          c.bpp = bpp;
          c.topDown = td;
          // x axis: S x 1 -> D x 1; y axis: 1 x S -> 1 x D (kept inside the area)
          c.dibW = c.wSrc = p[0];
          c.dibH = c.hSrc = 1;
          c.wDst = p[1];
          c.hDst = 1;
          if (c.wDst <= kAreaW) Report("largex", mem, c, 0, 0, c.wDst, 1);
          Case r;
          r.bpp = bpp;
          r.topDown = td;
          r.dibW = r.wSrc = 1;
          r.dibH = r.hSrc = p[0];
          r.wDst = 1;
          r.hDst = p[1];
          if (r.hDst <= kAreaH) Report("largey", mem, r, 0, 0, 1, r.hDst);
        }
  } else if (what == "offsets") {
    // Source sub-rectangles, destination offsets, clipping, mirroring.
    for (int bpp : {24, 8})
      for (int td = 0; td < 2; ++td) {
        for (int sx = 0; sx < 4; ++sx)
          for (int s : {3, 5, 7, 11, 13}) {
            for (int dd : {2, 4, 8, 9, 17, 26}) {
              Case c;
              c.bpp = bpp;
              c.topDown = td;
              c.dibW = c.dibH = 20;
              c.xSrc = c.ySrc = sx;
              c.wSrc = c.hSrc = s;
              c.xDst = c.yDst = 3;
              c.wDst = c.hDst = dd;
              Report("srcoff", mem, c, 3, 3, dd, dd);
            }
          }
        // destination partly outside / clipped
        for (int s : {5, 7, 13})
          for (int dd : {8, 17, 26, 3}) {
            for (int off : {-1, -2, -3, -5}) {
              Case c;
              c.bpp = bpp;
              c.topDown = td;
              c.dibW = c.dibH = c.wSrc = c.hSrc = s;
              c.xDst = c.yDst = off;
              c.wDst = c.hDst = dd;
              Report("dstneg", mem, c, 0, 0, dd + off > 0 ? dd + off : 1, dd + off > 0 ? dd + off : 1);
            }
            for (int k = 1; k < 4; ++k) {
              Case c;
              c.bpp = bpp;
              c.topDown = td;
              c.dibW = c.dibH = c.wSrc = c.hSrc = s;
              c.xDst = c.yDst = 10;
              c.wDst = c.hDst = dd;
              c.clip = CreateRectRgn(10 + k, 10 + k, 10 + dd - k + 1, 10 + dd - 1);
              Report("clip", mem, c, 10, 10, dd, dd);
              Report("clip", win, c, 10, 10, dd, dd);
              DeleteObject(c.clip);
            }
          }
        // mirrored
        for (int s : {5, 7})
          for (int dd : {3, 8, 17}) {
            Case c;
            c.bpp = bpp;
            c.topDown = td;
            c.dibW = c.dibH = c.wSrc = c.hSrc = s;
            c.xDst = c.yDst = 30;
            c.wDst = c.hDst = -dd;
            Report("mirrordst", mem, c, 30 - dd + 1, 30 - dd + 1, dd, dd);
            Case m = c;
            m.xDst = m.yDst = 10;
            m.wDst = m.hDst = dd;
            m.xSrc = m.ySrc = s - 1;
            m.wSrc = m.hSrc = -s;
            Report("mirrorsrc", mem, m, 10, 10, dd, dd);
          }
      }
  } else if (what == "mixed") {
    unsigned seed = 12345;
    auto next = [&seed](int n) { seed = seed * 1103515245u + 12345u; return int((seed >> 8) % unsigned(n)) + 1; };
    for (int bpp : {24, 8})
      for (int td = 0; td < 2; ++td)
        for (int i = 0; i < 400; ++i) {
          Case c;
          c.bpp = bpp;
          c.topDown = td;
          c.dibW = c.wSrc = next(60);
          c.dibH = c.hSrc = next(60);
          c.wDst = next(120);
          c.hDst = next(120);
          if (i < 4) { c.dibW = c.wSrc = 75; c.dibH = c.hSrc = 53; c.wDst = i < 2 ? 150 : 333; c.hDst = i < 2 ? 110 : 777; }
          if (i == 4) { c.wDst = 800; c.hDst = 600; c.dibW = c.wSrc = 75; c.dibH = c.hSrc = 53; }
          Report("mixed", mem, c, 0, 0, c.wDst, c.hDst);
        }
  } else if (what == "andor") {
    // One bit per source pixel: OR shows the set of pixels combined, AND (of the complements) too.
    for (int mode : {BLACKONWHITE, WHITEONBLACK})
      for (int axis = 0; axis < 2; ++axis)
        for (int td = 0; td < 2; ++td)
          for (int s = 1; s <= 24; ++s)
            for (int dd = 1; dd <= 30; ++dd) {
              int w = axis == 0 ? s : 1, h = axis == 0 ? 1 : s;
              std::vector<uint8_t> info(sizeof(BITMAPINFOHEADER), 0);
              BITMAPINFOHEADER* hd = reinterpret_cast<BITMAPINFOHEADER*>(info.data());
              hd->biSize = sizeof(BITMAPINFOHEADER);
              hd->biWidth = w;
              hd->biHeight = td ? -h : h;
              hd->biPlanes = 1;
              hd->biBitCount = 24;
              int stride = (w * 24 + 31) / 32 * 4;
              std::vector<uint8_t> bits(size_t(stride) * h, 0);
              for (int r = 0; r < h; ++r)
                for (int x = 0; x < w; ++x) {
                  int k = axis == 0 ? x : r;  // stored row for rows
                  uint32_t v = 1u << k;
                  if (mode == BLACKONWHITE) v = ~v & 0xFFFFFF;
                  uint8_t* p = bits.data() + size_t(r) * stride + 3 * x;
                  p[0] = uint8_t(v);
                  p[1] = uint8_t(v >> 8);
                  p[2] = uint8_t(v >> 16);
                }
              int dw = axis == 0 ? dd : 1, dh = axis == 0 ? 1 : dd;
              RECT all{0, 0, 100, 100};
              HBRUSH brush = CreateSolidBrush(kUntouched);
              FillRect(memDc, &all, brush);
              DeleteObject(brush);
              SetStretchBltMode(memDc, mode);
              StretchDIBits(memDc, 0, 0, dw, dh, 0, 0, w, h, bits.data(), reinterpret_cast<BITMAPINFO*>(info.data()),
                            DIB_RGB_COLORS, SRCCOPY);
              GdiFlush();
              BitBlt(readDc, 0, 0, dw, dh, memDc, 0, 0, SRCCOPY);
              GdiFlush();
              std::fprintf(out, "andor mode=%d axis=%d td=%d S=%d D=%d:", mode, axis, td, s, dd);
              for (int i = 0; i < dd; ++i) {
                uint32_t v = readBits[axis == 0 ? i : size_t(i) * kAreaW] & 0xFFFFFF;
                if (mode == BLACKONWHITE) v = ~v & 0xFFFFFF;
                std::fprintf(out, " %x", v);
              }
              std::fprintf(out, "\n");
            }
  } else if (what == "bothneg") {
    for (int bpp : {24, 8})
      for (int td = 0; td < 2; ++td)
        for (int s : {5, 7, 13})
          for (int dd : {3, 4, 8, 17}) {
            Case c;
            c.bpp = bpp;
            c.topDown = td;
            c.dibW = c.dibH = s;
            c.xSrc = c.ySrc = s - 1;
            c.wSrc = c.hSrc = -s;
            c.xDst = c.yDst = 30;
            c.wDst = c.hDst = -dd;
            Report("bothneg", mem, c, 30 - dd + 1, 30 - dd + 1, dd, dd);
          }
  }
  std::fclose(out);
  return 0;
}
