// The small window-class library: message dispatch through the handle-to-object map, and thin
// wrappers of device contexts, GDI objects and menus.
#include "platform/mfc/mfc.h"

#include "platform/global_block.h"

void* CGlobalHeapObject::operator new(size_t bytes) noexcept { return AllocGlobalBlock(bytes, true); }

void CGlobalHeapObject::operator delete(void* address) noexcept { FreeGlobalBlock(address); }

namespace {
CWnd* FirstAttached = nullptr;
}

const MessageMapEntry CWnd::kMessageEntries[] = {EndOfMessageMap()};
const MessageMap CWnd::kMessageMap = {nullptr, CWnd::kMessageEntries};

CWnd::CWnd() = default;

CWnd::~CWnd() {
  if (m_hWnd) Detach();
}

const MessageMap* CWnd::GetMessageMap() const { return &kMessageMap; }

WNDPROC* CWnd::GetSuperWndProcAddr() { return &m_pfnSuper; }

CWnd* CWnd::FromHandlePermanent(HWND window) {
  for (CWnd* w = FirstAttached; w; w = w->m_nextAttached)
    if (w->m_hWnd == window) return w;
  return nullptr;
}

BOOL CWnd::SubclassWindow(HWND window) {
  if (!window || m_hWnd || FromHandlePermanent(window)) return FALSE;
  // Attached first, so that a message sent while the procedure is replaced already finds us.
  m_hWnd = window;
  m_nextAttached = FirstAttached;
  FirstAttached = this;
  const LONG_PTR previous =
      SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::DispatchWindowProc));
  if (!previous) {
    Detach();
    return FALSE;
  }
  *GetSuperWndProcAddr() = reinterpret_cast<WNDPROC>(previous);
  return TRUE;
}

HWND CWnd::Detach() {
  HWND window = m_hWnd;
  for (CWnd** link = &FirstAttached; *link; link = &(*link)->m_nextAttached) {
    if (*link == this) {
      *link = m_nextAttached;
      break;
    }
  }
  m_nextAttached = nullptr;
  m_hWnd = nullptr;
  return window;
}

LRESULT CALLBACK CWnd::DispatchWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd* object = FromHandlePermanent(window);
  if (!object) return ::DefWindowProcA(window, message, wParam, lParam);
  return object->WindowProc(message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Handlers may send messages to the same window (UpdateWindow paints at once), so the message
  // that Default() hands on is saved and restored around each dispatch.
  const CurrentMessage outer = m_current;
  m_current = {message, wParam, lParam};
  LRESULT result = 0;
  if (!OnWndMsg(message, wParam, lParam, &result)) result = DefaultProcessing(message, wParam, lParam);
  m_current = outer;
  return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  for (const MessageMap* map = GetMessageMap(); map; map = map->base) {
    for (const MessageMapEntry* e = map->entries; e->signature != MessageSignature::kNone; ++e) {
      if (e->message != message) continue;
      if (message == WM_COMMAND && (e->commandId != LOWORD(wParam) || HIWORD(wParam) > 1)) continue;
      if (e->signature == MessageSignature::kVoid) {
        (this->*(e->onVoid))();
      } else {
        (this->*(e->onFlagsPoint))(UINT(wParam), CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
      }
      *result = 0;
      return TRUE;
    }
  }
  return FALSE;
}

LRESULT CWnd::DefaultProcessing(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_pfnSuper) return CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
  return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default() { return DefaultProcessing(m_current.message, m_current.wParam, m_current.lParam); }

void CWnd::Invalidate(BOOL erase) { InvalidateRect(m_hWnd, nullptr, erase); }

BOOL CWnd::UpdateWindow() { return ::UpdateWindow(m_hWnd); }

void CWnd::GetWindowRect(RECT* rect) const {
  if (!::GetWindowRect(m_hWnd, rect)) *rect = RECT{0, 0, 0, 0};
}

void CWnd::ClientToScreen(POINT* point) const { ::ClientToScreen(m_hWnd, point); }

int CWnd::ShowMessageBox(const char* text, const char* caption, UINT type) {
  return MessageBoxA(m_hWnd, text, caption, type);
}

const MessageMapEntry CWinApp::kMessageEntries[] = {EndOfMessageMap()};
const MessageMap CWinApp::kMessageMap = {nullptr, CWinApp::kMessageEntries};

CWinApp::CWinApp(const char* appName) : m_pszAppName(appName) {}

CWinApp::~CWinApp() = default;

const MessageMap* CWinApp::GetMessageMap() const { return &kMessageMap; }

CGdiObject::~CGdiObject() { DeleteObject(); }

BOOL CGdiObject::Attach(HGDIOBJ object, bool owned) {
  if (!object || m_hObject) return FALSE;
  m_hObject = object;
  m_owned = owned;
  return TRUE;
}

BOOL CGdiObject::DeleteObject() {
  if (!m_hObject) return FALSE;
  const BOOL deleted = m_owned ? ::DeleteObject(m_hObject) : TRUE;
  m_hObject = nullptr;
  m_owned = false;
  return deleted;
}

namespace {
CPalette* FirstCreatedPalette = nullptr;

// Borrowing wrappers for palettes the module did not create (the display's default palette, the
// browser's own). They never delete their handle; a full pool reuses its oldest slot.
constexpr int kBorrowedPalettes = 8;
CPalette BorrowedPalettes[kBorrowedPalettes];
int NextBorrowedPalette = 0;
}  // namespace

BOOL CPalette::CreatePalette(const LOGPALETTE* logPalette) {
  if (m_hObject || !Attach(::CreatePalette(logPalette), true)) return FALSE;
  m_nextCreated = FirstCreatedPalette;
  FirstCreatedPalette = this;
  return TRUE;
}

void CPalette::Unlist() {
  for (CPalette** link = &FirstCreatedPalette; *link; link = &(*link)->m_nextCreated) {
    if (*link == this) {
      *link = m_nextCreated;
      break;
    }
  }
  m_nextCreated = nullptr;
}

CPalette::~CPalette() {
  Unlist();
  DeleteObject();
}

CPalette* CPalette::FromHandle(HPALETTE palette) {
  if (!palette) return nullptr;
  for (CPalette* p = FirstCreatedPalette; p; p = p->m_nextCreated)
    if (p->m_hObject == palette) return p;
  for (CPalette& p : BorrowedPalettes)
    if (p.m_hObject == palette) return &p;
  CPalette& slot = BorrowedPalettes[NextBorrowedPalette];
  NextBorrowedPalette = (NextBorrowedPalette + 1) % kBorrowedPalettes;
  slot.DeleteObject();
  slot.Attach(palette, false);
  return &slot;
}

BOOL CPen::CreatePen(int style, int width, COLORREF colour) {
  return !m_hObject && Attach(::CreatePen(style, width, colour), true);
}

CPalette* CDC::SelectPalette(CPalette* palette, BOOL forceBackground) {
  return CPalette::FromHandle(::SelectPalette(m_hDC, palette ? HPALETTE(*palette) : nullptr, forceBackground));
}

UINT CDC::RealizePalette() { return ::RealizePalette(m_hDC); }

HGDIOBJ CDC::SelectObject(HGDIOBJ object) { return ::SelectObject(m_hDC, object); }

int CDC::GetDeviceCaps(int index) const { return m_hDC ? ::GetDeviceCaps(m_hDC, index) : 0; }

int CDC::SetStretchBltMode(int mode) { return ::SetStretchBltMode(m_hDC, mode); }

BOOL CDC::Rectangle(int left, int top, int right, int bottom) { return ::Rectangle(m_hDC, left, top, right, bottom); }

CPaintDC::CPaintDC(CWnd* window) : m_hWnd(window->GetSafeHwnd()) { m_hDC = BeginPaint(m_hWnd, &m_ps); }

CPaintDC::~CPaintDC() { EndPaint(m_hWnd, &m_ps); }

CClientDC::CClientDC(CWnd* window) : m_hWnd(window->GetSafeHwnd()) { m_hDC = GetDC(m_hWnd); }

CClientDC::~CClientDC() {
  if (m_hDC) ReleaseDC(m_hWnd, m_hDC);
}

CMenu::~CMenu() { DestroyMenu(); }

BOOL CMenu::CreatePopupMenu() {
  if (m_hMenu) return FALSE;
  m_hMenu = ::CreatePopupMenu();
  return m_hMenu != nullptr;
}

BOOL CMenu::AppendMenuItem(UINT flags, UINT_PTR id, const char* text) { return AppendMenuA(m_hMenu, flags, id, text); }

BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* owner) {
  return ::TrackPopupMenu(m_hMenu, flags, x, y, 0, owner->GetSafeHwnd(), nullptr);
}

BOOL CMenu::DestroyMenu() {
  if (!m_hMenu) return FALSE;
  const BOOL destroyed = ::DestroyMenu(m_hMenu);
  m_hMenu = nullptr;
  return destroyed;
}
