// Our own small window-class library: just the classes and members the viewer uses (CWnd with a
// message map, CWinApp, CMenu, CPalette, CPen, CDC, CPaintDC, CClientDC), built on platform/win32.h.
//
// Contracts:
// - A CWnd reaches its window's messages only after SubclassWindow; one object per window handle.
//   Messages that the object's message map (or a base class's) does not handle go to the window
//   procedure that subclassing replaced. Put that procedure back (GetSuperWndProcAddr) and Detach
//   before deleting an object whose window lives on.
// - GDI objects wrapped by a CGdiObject are deleted with it, unless the object only borrows its handle
//   (FromHandle wrappers of palettes the module did not create).
// - Window and GDI objects created with `new` live in the global heap: `new` yields null when the
//   block cannot be had, so callers test the result.
// - Member names differ from the Win32 function names that <windows.h> turns into macros
//   (MessageBox, AppendMenu), so the same code builds against both backends.
#pragma once

#include <cstddef>

#include "platform/win32.h"

// Objects allocated from the global heap, so that an allocation failure reaches the caller as null.
class CGlobalHeapObject {
 public:
  static void* operator new(size_t bytes) noexcept;
  static void operator delete(void* address) noexcept;
};

class CPoint : public POINT {
 public:
  CPoint() : POINT{0, 0} {}
  CPoint(int x0, int y0) : POINT{x0, y0} {}
};

class CWnd;

// One message-map entry: a window message, or WM_COMMAND with a command id, and its handler.
enum class MessageSignature { kNone, kVoid, kFlagsPoint };
struct MessageMapEntry {
  UINT message;
  UINT commandId;  // for WM_COMMAND; 0 otherwise
  MessageSignature signature;
  void (CWnd::*onVoid)();
  void (CWnd::*onFlagsPoint)(UINT flags, CPoint point);
};
struct MessageMap {
  const MessageMap* base;           // the base class's map, searched after this one
  const MessageMapEntry* entries;   // ends with an entry of signature kNone
};

// Entry makers for message maps of classes derived from CWnd.
template <class T>
constexpr MessageMapEntry OnMessage(UINT message, void (T::*handler)()) {
  return {message, 0, MessageSignature::kVoid, static_cast<void (CWnd::*)()>(handler), nullptr};
}
template <class T>
constexpr MessageMapEntry OnMessage(UINT message, void (T::*handler)(UINT, CPoint)) {
  return {message, 0, MessageSignature::kFlagsPoint, nullptr, static_cast<void (CWnd::*)(UINT, CPoint)>(handler)};
}
template <class T>
constexpr MessageMapEntry OnCommand(UINT id, void (T::*handler)()) {
  return {WM_COMMAND, id, MessageSignature::kVoid, static_cast<void (CWnd::*)()>(handler), nullptr};
}
constexpr MessageMapEntry EndOfMessageMap() { return {0, 0, MessageSignature::kNone, nullptr, nullptr}; }

class CWnd : public CGlobalHeapObject {
 public:
  CWnd();
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  virtual const MessageMap* GetMessageMap() const;
  // The place that holds the window procedure which SubclassWindow replaced (null before).
  virtual WNDPROC* GetSuperWndProcAddr();

  // Attaches the object to an existing window and routes its messages here. FALSE when the handle
  // is null, already attached to an object, or its procedure cannot be replaced.
  BOOL SubclassWindow(HWND window);
  // Forgets the window handle (the window procedure is not touched); returns it.
  HWND Detach();
  HWND GetSafeHwnd() const { return m_hWnd; }
  static CWnd* FromHandlePermanent(HWND window);

  void Invalidate(BOOL erase = TRUE);
  BOOL UpdateWindow();
  void GetWindowRect(RECT* rect) const;
  void ClientToScreen(POINT* point) const;
  // Message box owned by this window.
  int ShowMessageBox(const char* text, const char* caption, UINT type = MB_OK);

  HWND m_hWnd = nullptr;

 protected:
  // Hands the message being handled to the window's previous procedure.
  LRESULT Default();
  LRESULT DefaultProcessing(UINT message, WPARAM wParam, LPARAM lParam);
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // TRUE when the message map handled the message.
  BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

 protected:
  static const MessageMap kMessageMap;  // derived maps chain to it

 private:
  static LRESULT CALLBACK DispatchWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static const MessageMapEntry kMessageEntries[];

  WNDPROC m_pfnSuper = nullptr;
  struct CurrentMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  } m_current{};
  CWnd* m_nextAttached = nullptr;  // the handle-to-object map is a list of attached objects
};

class CWinApp {
 public:
  explicit CWinApp(const char* appName = nullptr);
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;
  virtual const MessageMap* GetMessageMap() const;
  const char* m_pszAppName;

 protected:
  static const MessageMap kMessageMap;  // derived maps chain to it

 private:
  static const MessageMapEntry kMessageEntries[];
};

class CGdiObject : public CGlobalHeapObject {
 public:
  CGdiObject() = default;
  virtual ~CGdiObject();
  CGdiObject(const CGdiObject&) = delete;
  CGdiObject& operator=(const CGdiObject&) = delete;
  HGDIOBJ GetSafeHandle() const { return m_hObject; }
  // Deletes the GDI object when this object owns it; the handle is forgotten either way.
  BOOL DeleteObject();

  HGDIOBJ m_hObject = nullptr;

 protected:
  BOOL Attach(HGDIOBJ object, bool owned);
  bool m_owned = false;
};

class CPalette : public CGdiObject {
 public:
  BOOL CreatePalette(const LOGPALETTE* logPalette);
  operator HPALETTE() const { return static_cast<HPALETTE>(GetSafeHandle()); }
  // The object that holds the handle: a palette the module created, or a borrowing wrapper (reused
  // for the same handle, never deleting it). Null for a null handle.
  static CPalette* FromHandle(HPALETTE palette);
  ~CPalette() override;

 private:
  CPalette* m_nextCreated = nullptr;  // list of palettes created through CreatePalette
  void Unlist();
};

class CPen : public CGdiObject {
 public:
  BOOL CreatePen(int style, int width, COLORREF colour);
  operator HPEN() const { return static_cast<HPEN>(GetSafeHandle()); }
};

class CDC {
 public:
  explicit CDC(HDC dc = nullptr) : m_hDC(dc) {}
  virtual ~CDC() = default;
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;
  HDC GetSafeHdc() const { return m_hDC; }

  CPalette* SelectPalette(CPalette* palette, BOOL forceBackground);
  UINT RealizePalette();
  HGDIOBJ SelectObject(HGDIOBJ object);
  int GetDeviceCaps(int index) const;
  int SetStretchBltMode(int mode);
  BOOL Rectangle(int left, int top, int right, int bottom);

  HDC m_hDC;
};

// The paint context of a window: BeginPaint at construction, EndPaint at destruction.
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* window);
  ~CPaintDC() override;
  PAINTSTRUCT m_ps{};

 private:
  HWND m_hWnd;
};

// The client-area context of a window: GetDC at construction, ReleaseDC at destruction.
class CClientDC : public CDC {
 public:
  explicit CClientDC(CWnd* window);
  ~CClientDC() override;

 private:
  HWND m_hWnd;
};

class CMenu {
 public:
  CMenu() = default;
  ~CMenu();
  CMenu(const CMenu&) = delete;
  CMenu& operator=(const CMenu&) = delete;
  BOOL CreatePopupMenu();
  BOOL AppendMenuItem(UINT flags, UINT_PTR id, const char* text);
  BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* owner);
  BOOL DestroyMenu();
  HMENU m_hMenu = nullptr;
};
