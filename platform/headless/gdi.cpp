// Headless GDI: device contexts, palettes, pens and brushes with their accounting, and drawing.
#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/headless/window_system.h"

namespace headless {

namespace {

constexpr uintptr_t kStockHandleBase = 0x100;
constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
constexpr int kPrinterBits = 24;
constexpr int kStaticColourCount = 20;
constexpr int kPaletteDisplayEntries = 256;
constexpr int kColourResolutionOfPaletteDisplay = 18;  // 6 bits per gun in the display's lookup table
constexpr int kRasterCapsStretchDib = 0x2000;
constexpr int kMaxPaletteEntries = 65535;

// The reserved colours of a palette display, in system palette order: the first ten and the
// last ten entries of the system palette.
const PALETTEENTRY kStaticColours[kStaticColourCount] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0},
    {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
    {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
};

const char* KindName(DWORD type) {
  switch (type) {
    case OBJ_PEN:
      return "pen";
    case OBJ_BRUSH:
      return "brush";
    case OBJ_PAL:
      return "palette";
    default:
      return "object";
  }
}

bool IsStockIndex(int index) { return (index >= WHITE_BRUSH && index <= NULL_PEN) || index == DEFAULT_PALETTE; }

HGDIOBJ AddObject(GdiObject object) {
  HGDIOBJ handle = NewHandle<HGDIOBJ>();
  TheState().objects.emplace(handle, std::move(object));
  return handle;
}

void Select(HGDIOBJ& slot, HGDIOBJ object) {
  State& state = TheState();
  if (slot == object) return;
  if (auto old = state.objects.find(slot); old != state.objects.end()) --old->second.selections;
  if (auto now = state.objects.find(object); now != state.objects.end()) ++now->second.selections;
  slot = object;
}

HDC NewDc(DcKind kind, HWND window) {
  DeviceContext dc;
  dc.handle = NewHandle<HDC>();
  dc.kind = kind;
  dc.window = window;
  HDC handle = dc.handle;
  auto& stored = TheState().dcs.emplace(handle, std::move(dc)).first->second;
  HGDIOBJ palette = nullptr;
  Select(palette, StockObject(DEFAULT_PALETTE));
  stored.palette = static_cast<HPALETTE>(palette);
  Select(stored.pen, StockObject(BLACK_PEN));
  Select(stored.brush, StockObject(WHITE_BRUSH));
  return handle;
}

int Squared(int value) { return value * value; }

COLORREF NearestEntry(const PALETTEENTRY* entries, size_t count, COLORREF colour) {
  int red = GetRValue(colour), green = GetGValue(colour), blue = GetBValue(colour);
  size_t best = 0;
  int bestDistance = INT_MAX;
  for (size_t i = 0; i < count; ++i) {
    int distance = Squared(entries[i].peRed - red) + Squared(entries[i].peGreen - green) +
                   Squared(entries[i].peBlue - blue);
    if (distance < bestDistance) {  // ties keep the lower index
      bestDistance = distance;
      best = i;
      if (distance == 0) break;
    }
  }
  return RGB(entries[best].peRed, entries[best].peGreen, entries[best].peBlue);
}

const GdiObject* SelectedPaletteObject(const DeviceContext& dc) {
  auto found = TheState().objects.find(dc.palette);
  return found == TheState().objects.end() ? nullptr : &found->second;
}

// The clip rectangle of a context, cut to the surface it draws on.
bool DrawArea(DeviceContext& dc, Surface*& surface, RECT& area) {
  surface = DcSurface(dc);
  if (!surface) return false;
  area = dc.clip;
  area.left = std::max<LONG>(area.left, 0);
  area.top = std::max<LONG>(area.top, 0);
  area.right = std::min<LONG>(area.right, surface->width);
  area.bottom = std::min<LONG>(area.bottom, surface->height);
  return area.left < area.right && area.top < area.bottom;
}

void PutPixel(Surface& surface, const RECT& area, int x, int y, COLORREF colour) {
  if (x < area.left || x >= area.right || y < area.top || y >= area.bottom) return;
  *surface.At(x, y) = colour;
}

}  // namespace

HGDIOBJ StockObject(int index) { return reinterpret_cast<HGDIOBJ>(kStockHandleBase + 4 * static_cast<uintptr_t>(index)); }

void AddStockObjects(State& state) {
  auto add = [&state](int index, GdiObject object) {
    object.stock = true;
    state.objects.emplace(StockObject(index), std::move(object));
  };
  auto brush = [](COLORREF colour, bool hollow) {
    GdiObject object;
    object.type = OBJ_BRUSH;
    object.colour = colour;
    object.hollow = hollow;
    return object;
  };
  auto pen = [](COLORREF colour, int style) {
    GdiObject object;
    object.type = OBJ_PEN;
    object.colour = colour;
    object.penStyle = style;
    return object;
  };
  add(WHITE_BRUSH, brush(RGB(255, 255, 255), false));
  add(LTGRAY_BRUSH, brush(RGB(192, 192, 192), false));
  add(GRAY_BRUSH, brush(RGB(128, 128, 128), false));
  add(DKGRAY_BRUSH, brush(RGB(64, 64, 64), false));
  add(BLACK_BRUSH, brush(RGB(0, 0, 0), false));
  add(NULL_BRUSH, brush(0, true));
  add(WHITE_PEN, pen(RGB(255, 255, 255), PS_SOLID));
  add(BLACK_PEN, pen(RGB(0, 0, 0), PS_SOLID));
  add(NULL_PEN, pen(0, PS_NULL));
  GdiObject palette;
  palette.type = OBJ_PAL;
  palette.entries.assign(std::begin(kStaticColours), std::end(kStaticColours));
  add(DEFAULT_PALETTE, palette);
}

void RecordGdiFault(const std::string& line) { TheState().gdiFaults.push_back(line); }

DeviceContext* FindDc(HDC dc, const char* call) {
  State& state = TheState();
  auto found = state.dcs.find(dc);
  if (found != state.dcs.end()) return &found->second;
  if (!dc) {
    SetError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  RecordGdiFault(std::string(call) +
                 (state.releasedDcs.count(dc) ? ": released device context" : ": unknown device context"));
  SetError(ERROR_INVALID_HANDLE);
  return nullptr;
}

GdiObject* FindObject(HGDIOBJ object, const char* call) {
  State& state = TheState();
  auto found = state.objects.find(object);
  if (found != state.objects.end()) return &found->second;
  if (!object) {
    SetError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto deleted = state.deletedObjects.find(object);
  RecordGdiFault(std::string(call) + (deleted != state.deletedObjects.end()
                                          ? std::string(": deleted ") + KindName(deleted->second)
                                          : std::string(": unknown object")));
  SetError(ERROR_INVALID_HANDLE);
  return nullptr;
}

void DropDc(HDC handle) {
  State& state = TheState();
  auto found = state.dcs.find(handle);
  if (found == state.dcs.end()) return;
  DeviceContext& dc = found->second;
  HGDIOBJ palette = dc.palette;
  Select(palette, nullptr);
  Select(dc.pen, nullptr);
  Select(dc.brush, nullptr);
  state.dcs.erase(found);
  state.releasedDcs.insert(handle);
}

Surface* DcSurface(DeviceContext& dc) {
  if (dc.kind == DcKind::Printer) return &dc.page;
  if (dc.kind == DcKind::Screen) return nullptr;
  auto found = TheState().windows.find(dc.window);
  return found == TheState().windows.end() ? nullptr : &found->second.surface;
}

bool IsPaletteDisplay() { return TheState().displayBits == 8; }

COLORREF DeviceColour(const DeviceContext& dc, COLORREF requested) {
  const GdiObject* palette = SelectedPaletteObject(dc);
  if ((requested >> 24) == 0x01) {  // PALETTEINDEX: an entry of the selected palette
    size_t index = requested & 0xFFFF;
    if (!palette || index >= palette->entries.size()) index = 0;
    const PALETTEENTRY& entry = palette ? palette->entries[index] : kStaticColours[0];
    requested = RGB(entry.peRed, entry.peGreen, entry.peBlue);
  }
  requested &= 0x00FFFFFF;
  if (dc.kind == DcKind::Printer) return requested;
  BYTE red = GetRValue(requested), green = GetGValue(requested), blue = GetBValue(requested);
  switch (TheState().displayBits) {
    case 8:
      if (dc.paletteRealized && palette && !palette->entries.empty()) {
        return NearestEntry(palette->entries.data(), palette->entries.size(), requested);
      }
      return NearestEntry(kStaticColours, kStaticColourCount, requested);
    case 12:
      return RGB(red & 0xF0, green & 0xF0, blue & 0xF0);
    case 15:
      return RGB(red & 0xF8, green & 0xF8, blue & 0xF8);
    case 16:
      return RGB(red & 0xF8, green & 0xFC, blue & 0xF8);
    default:
      return requested;
  }
}

}  // namespace headless

using namespace headless;

HDC WINAPI GetDC(HWND hWnd) {
  if (FaultDue(HeadlessFault::GetDC)) return nullptr;
  if (!hWnd) {
    HDC screen = NewDc(DcKind::Screen, nullptr);
    TheState().dcs[screen].clip = RECT{0, 0, kScreenWidth, kScreenHeight};
    return screen;
  }
  Window* window = LiveWindow(hWnd, "GetDC");
  if (!window) return nullptr;
  RECT client{0, 0, window->surface.width, window->surface.height};
  HDC dc = NewDc(DcKind::Window, hWnd);
  TheState().dcs[dc].clip = client;
  return dc;
}

int WINAPI ReleaseDC(HWND hWnd, HDC hDC) {
  DeviceContext* dc = FindDc(hDC, "ReleaseDC");
  if (!dc) return 0;
  if ((dc->kind != DcKind::Window && dc->kind != DcKind::Screen) || dc->window != hWnd) {
    RecordGdiFault("ReleaseDC: not a context obtained by GetDC for this window");
    return 0;
  }
  DropDc(hDC);
  return 1;
}

BOOL WINAPI DeleteDC(HDC hdc) {
  DeviceContext* dc = FindDc(hdc, "DeleteDC");
  if (!dc) return FALSE;
  if (dc->kind != DcKind::Printer) {
    RecordGdiFault("DeleteDC: a window context is released, not deleted");
    return FALSE;
  }
  DropDc(hdc);
  return TRUE;
}

HDC HeadlessCreatePrinterDC(int width, int height) {
  HDC handle = NewDc(DcKind::Printer, nullptr);
  DeviceContext& dc = TheState().dcs[handle];
  dc.page.Resize(std::max(width, 0), std::max(height, 0));
  dc.clip = RECT{0, 0, dc.page.width, dc.page.height};
  return handle;
}

int WINAPI GetDeviceCaps(HDC hdc, int index) {
  DeviceContext* dc = FindDc(hdc, "GetDeviceCaps");
  if (!dc) return 0;
  bool printer = dc->kind == DcKind::Printer;
  int bits = printer ? kPrinterBits : TheState().displayBits;
  bool palette = !printer && bits == 8;
  switch (index) {
    case TECHNOLOGY:
      return printer ? DT_RASPRINTER : DT_RASDISPLAY;
    case HORZRES:
      return printer ? dc->page.width : kScreenWidth;
    case VERTRES:
      return printer ? dc->page.height : kScreenHeight;
    case BITSPIXEL:
      return bits;
    case PLANES:
      return 1;
    case NUMCOLORS:
      return palette ? kStaticColourCount : -1;
    case RASTERCAPS:
      return kRasterCapsStretchDib | (palette ? RC_PALETTE : 0);
    case SIZEPALETTE:
      return palette ? kPaletteDisplayEntries : 0;
    case NUMRESERVED:
      return palette ? kStaticColourCount : 0;
    case COLORRES:
      return palette ? kColourResolutionOfPaletteDisplay : 24;
    default:
      return 0;
  }
}

int WINAPI SetStretchBltMode(HDC hdc, int mode) {
  DeviceContext* dc = FindDc(hdc, "SetStretchBltMode");
  if (!dc || mode < BLACKONWHITE || mode > HALFTONE) return 0;
  int previous = dc->stretchMode;
  dc->stretchMode = mode;
  return previous;
}

int WINAPI GetStretchBltMode(HDC hdc) {
  DeviceContext* dc = FindDc(hdc, "GetStretchBltMode");
  return dc ? dc->stretchMode : 0;
}

HPALETTE WINAPI CreatePalette(const LOGPALETTE* plpal) {
  if (!plpal || plpal->palVersion != 0x300 || plpal->palNumEntries == 0 ||
      plpal->palNumEntries > kMaxPaletteEntries) {
    SetError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (FaultDue(HeadlessFault::CreatePalette)) {
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  GdiObject palette;
  palette.type = OBJ_PAL;
  palette.entries.assign(plpal->palPalEntry, plpal->palPalEntry + plpal->palNumEntries);
  return static_cast<HPALETTE>(AddObject(std::move(palette)));
}

HPALETTE WINAPI SelectPalette(HDC hdc, HPALETTE hPal, BOOL bForceBkgd) {
  DeviceContext* dc = FindDc(hdc, "SelectPalette");
  GdiObject* palette = FindObject(hPal, "SelectPalette");
  if (!dc || !palette) return nullptr;
  if (palette->type != OBJ_PAL) {
    RecordGdiFault("SelectPalette: not a palette");
    return nullptr;
  }
  HPALETTE previous = dc->palette;
  if (previous != hPal) {
    HGDIOBJ slot = dc->palette;
    Select(slot, hPal);
    dc->palette = static_cast<HPALETTE>(slot);
    dc->paletteRealized = false;
  }
  return previous;
}

UINT WINAPI RealizePalette(HDC hdc) {
  DeviceContext* dc = FindDc(hdc, "RealizePalette");
  if (!dc) return GDI_ERROR;
  if (dc->kind == DcKind::Printer || !IsPaletteDisplay()) return 0;
  dc->paletteRealized = true;
  const GdiObject* palette = SelectedPaletteObject(*dc);
  if (!palette || palette->stock) return 0;  // the static colours are always in the system palette
  return static_cast<UINT>(palette->entries.size());
}

UINT WINAPI GetPaletteEntries(HPALETTE hpal, UINT iStart, UINT cEntries, LPPALETTEENTRY pPalEntries) {
  GdiObject* palette = FindObject(hpal, "GetPaletteEntries");
  if (!palette || palette->type != OBJ_PAL) return 0;
  size_t count = palette->entries.size();
  if (!pPalEntries) return static_cast<UINT>(count);
  if (iStart >= count) return 0;
  size_t copied = std::min<size_t>(cEntries, count - iStart);
  std::copy_n(palette->entries.begin() + iStart, copied, pPalEntries);
  return static_cast<UINT>(copied);
}

HPEN WINAPI CreatePen(int iStyle, int cWidth, COLORREF color) {
  if (iStyle < PS_SOLID || iStyle > 6) {  // up to PS_INSIDEFRAME
    SetError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (FaultDue(HeadlessFault::CreatePen)) {
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  GdiObject pen;
  pen.type = OBJ_PEN;
  pen.penStyle = iStyle;
  pen.penWidth = std::max(cWidth, 1);
  pen.colour = color;
  return static_cast<HPEN>(AddObject(std::move(pen)));
}

HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
  GdiObject brush;
  brush.type = OBJ_BRUSH;
  brush.colour = color;
  return static_cast<HBRUSH>(AddObject(std::move(brush)));
}

HGDIOBJ WINAPI GetStockObject(int i) { return IsStockIndex(i) ? StockObject(i) : nullptr; }

HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
  DeviceContext* dc = FindDc(hdc, "SelectObject");
  GdiObject* object = FindObject(h, "SelectObject");
  if (!dc || !object) return nullptr;
  HGDIOBJ previous = nullptr;
  switch (object->type) {
    case OBJ_PEN:
      previous = dc->pen;
      Select(dc->pen, h);
      return previous;
    case OBJ_BRUSH:
      previous = dc->brush;
      Select(dc->brush, h);
      return previous;
    default:
      RecordGdiFault("SelectObject: palettes are selected with SelectPalette");
      return nullptr;
  }
}

HGDIOBJ WINAPI GetCurrentObject(HDC hdc, UINT type) {
  DeviceContext* dc = FindDc(hdc, "GetCurrentObject");
  if (!dc) return nullptr;
  switch (type) {
    case OBJ_PEN:
      return dc->pen;
    case OBJ_BRUSH:
      return dc->brush;
    case OBJ_PAL:
      return dc->palette;
    default:
      return nullptr;
  }
}

DWORD WINAPI GetObjectType(HGDIOBJ h) {
  State& state = TheState();
  if (auto found = state.objects.find(h); found != state.objects.end()) return found->second.type;
  if (state.dcs.count(static_cast<HDC>(h))) return OBJ_DC;
  return 0;
}

BOOL WINAPI DeleteObject(HGDIOBJ ho) {
  GdiObject* object = FindObject(ho, "DeleteObject");
  if (!object) return FALSE;
  if (object->stock) return TRUE;  // stock objects live as long as the system
  State& state = TheState();
  if (object->selections > 0) {
    ++state.refusedDeletes;
    return FALSE;
  }
  state.deletedObjects[ho] = object->type;
  state.objects.erase(ho);
  return TRUE;
}

// Outline with the selected pen over the rectangle's edge pixels (right and bottom excluded), the
// inside filled with the selected brush. A pen wider than one pixel is drawn as that many
// concentric outlines centred on the edge; every pen style draws solid.
BOOL WINAPI Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  DeviceContext* dc = FindDc(hdc, "Rectangle");
  if (!dc) return FALSE;
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  Surface* surface = nullptr;
  RECT area;
  if (!DrawArea(*dc, surface, area)) return TRUE;
  const GdiObject& pen = TheState().objects[dc->pen];
  const GdiObject& brush = TheState().objects[dc->brush];
  bool outlined = pen.penStyle != PS_NULL;
  // Without a pen the filled area is one pixel narrower and shorter, as in GDI.
  int fillLeft = outlined ? left + 1 : left;
  int fillTop = outlined ? top + 1 : top;
  int fillRight = right - 1;   // exclusive
  int fillBottom = bottom - 1;  // exclusive
  if (!brush.hollow) {
    COLORREF colour = DeviceColour(*dc, brush.colour);
    for (int y = std::max<int>(fillTop, area.top); y < std::min<int>(fillBottom, area.bottom); ++y) {
      for (int x = std::max<int>(fillLeft, area.left); x < std::min<int>(fillRight, area.right); ++x) {
        *surface->At(x, y) = colour;
      }
    }
  }
  if (outlined) {
    COLORREF colour = DeviceColour(*dc, pen.colour);
    int width = std::max(pen.penWidth, 1);
    for (int ring = -(width - 1) / 2; ring <= width / 2; ++ring) {
      int l = left + ring, t = top + ring, r = right - 1 - ring, b = bottom - 1 - ring;
      if (l > r || t > b) break;
      for (int x = l; x <= r; ++x) {
        PutPixel(*surface, area, x, t, colour);
        PutPixel(*surface, area, x, b, colour);
      }
      for (int y = t; y <= b; ++y) {
        PutPixel(*surface, area, l, y, colour);
        PutPixel(*surface, area, r, y, colour);
      }
    }
  }
  return TRUE;
}

COLORREF WINAPI GetPixel(HDC hdc, int x, int y) {
  DeviceContext* dc = FindDc(hdc, "GetPixel");
  if (!dc) return CLR_INVALID;
  Surface* surface = nullptr;
  RECT area;
  if (!DrawArea(*dc, surface, area) || x < area.left || x >= area.right || y < area.top || y >= area.bottom) {
    return CLR_INVALID;
  }
  return *surface->At(x, y);
}

COLORREF WINAPI SetPixel(HDC hdc, int x, int y, COLORREF color) {
  DeviceContext* dc = FindDc(hdc, "SetPixel");
  if (!dc) return CLR_INVALID;
  Surface* surface = nullptr;
  RECT area;
  if (!DrawArea(*dc, surface, area) || x < area.left || x >= area.right || y < area.top || y >= area.bottom) {
    return CLR_INVALID;
  }
  COLORREF shown = DeviceColour(*dc, color);
  *surface->At(x, y) = shown;
  return shown;
}

size_t HeadlessLiveGdiObjects() {
  size_t live = 0;
  for (auto& [handle, object] : TheState().objects) live += object.stock ? 0 : 1;
  return live;
}

size_t HeadlessLiveGdiObjects(DWORD objectType) {
  size_t live = 0;
  for (auto& [handle, object] : TheState().objects) live += (!object.stock && object.type == objectType) ? 1 : 0;
  return live;
}

size_t HeadlessLiveDCs() { return TheState().dcs.size(); }
const std::vector<std::string>& HeadlessGdiFaults() { return TheState().gdiFaults; }
size_t HeadlessRefusedDeletes() { return TheState().refusedDeletes; }

HPALETTE HeadlessSelectedPalette(HDC dc) {
  auto found = TheState().dcs.find(dc);
  return found == TheState().dcs.end() ? nullptr : found->second.palette;
}

bool HeadlessPaletteRealized(HDC dc) {
  auto found = TheState().dcs.find(dc);
  return found != TheState().dcs.end() && found->second.paletteRealized;
}

const PALETTEENTRY* HeadlessStaticColours() { return kStaticColours; }
