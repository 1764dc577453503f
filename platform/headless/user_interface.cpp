// Headless message boxes, cursors and popup menus, recorded for the tests; the module handle and
// the last-error value.
#include <algorithm>

#include "platform/headless/window_system.h"

namespace headless {

namespace {

constexpr DWORD kErrorResourceNotFound = 1814;
constexpr uintptr_t kCursorHandleBase = 0x1000;
constexpr UINT kMenuItemUnsupported = 0x0004 | 0x0100;  // MF_BITMAP, MF_OWNERDRAW
// The system cursors the module or the host may ask for, by resource number.
constexpr WORD kSystemCursors[] = {32512 /* arrow */, 32513 /* I-beam */, 32514 /* wait */, 32515 /* cross */,
                                   32516 /* up arrow */, 32648 /* no */, 32649 /* hand */, 32650 /* app starting */};

HCURSOR SystemCursor(size_t index) { return reinterpret_cast<HCURSOR>(kCursorHandleBase + 4 * index); }

Menu* LiveMenu(HMENU menu, const char* call = nullptr) {
  State& state = TheState();
  auto found = state.menus.find(menu);
  if (found == state.menus.end()) {
    SetError(ERROR_INVALID_MENU_HANDLE);
    if (call && menu) {
      state.windowFaults.push_back(std::string(call) + (state.destroyedMenus.count(menu) ? ": destroyed menu"
                                                                                          : ": unknown menu"));
    }
    return nullptr;
  }
  return &found->second;
}

// The first button of each box type: the answer a user in a hurry gives.
int FirstButton(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_ABORTRETRYIGNORE:
      return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO:
      return IDYES;
    case MB_RETRYCANCEL:
      return IDRETRY;
    default:
      return IDOK;
  }
}

// True when the menu (or one of its submenus) holds an enabled command item with this id.
bool HoldsCommand(HMENU handle, UINT id, int depth) {
  Menu* menu = LiveMenu(handle);
  if (!menu || depth > 16) return false;
  for (const MenuItem& item : menu->items) {
    if (item.flags & MF_POPUP) {
      if (HoldsCommand(reinterpret_cast<HMENU>(item.id), id, depth + 1)) return true;
    } else if (!(item.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)) && item.id == id) {
      return true;
    }
  }
  return false;
}

void DestroyMenuTree(HMENU handle, int depth) {
  State& state = TheState();
  auto found = state.menus.find(handle);
  if (found == state.menus.end() || depth > 16) return;
  std::vector<HMENU> submenus;
  for (const MenuItem& item : found->second.items) {
    if (item.flags & MF_POPUP) submenus.push_back(reinterpret_cast<HMENU>(item.id));
  }
  state.menus.erase(found);
  state.destroyedMenus.insert(handle);
  for (HMENU submenu : submenus) DestroyMenuTree(submenu, depth + 1);
}

}  // namespace

}  // namespace headless

using namespace headless;

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
  // One module: the program itself, which holds the module's code in the headless build.
  static int module;
  return lpModuleName ? nullptr : reinterpret_cast<HMODULE>(&module);
}

DWORD WINAPI GetLastError(void) { return TheState().lastError; }
void WINAPI SetLastError(DWORD dwErrCode) { TheState().lastError = dwErrCode; }

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  State& state = TheState();
  // Without a caption the system shows "Error".
  HeadlessMessageBox box{hWnd, lpText ? lpText : "", lpCaption ? lpCaption : "Error", uType};
  state.messageBoxes.push_back(box);
  if (state.messageBoxListener) state.messageBoxListener(box);
  return FirstButton(uType);
}

HCURSOR WINAPI LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName) {
  uintptr_t id = reinterpret_cast<uintptr_t>(lpCursorName);
  if (!hInstance && id < 0x10000) {
    for (size_t i = 0; i < std::size(kSystemCursors); ++i) {
      if (kSystemCursors[i] == id) return SystemCursor(i);
    }
  }
  SetError(kErrorResourceNotFound);  // the headless build has no cursor resources
  return nullptr;
}

HCURSOR WINAPI SetCursor(HCURSOR hCursor) {
  State& state = TheState();
  HCURSOR previous = GetCursor();
  state.cursor = hCursor;
  state.cursorChanges.push_back(hCursor);
  return previous;
}

HCURSOR WINAPI GetCursor(void) {
  State& state = TheState();
  if (state.cursorChanges.empty()) return SystemCursor(0);  // the arrow until someone changes it
  return state.cursor;
}

HMENU WINAPI CreatePopupMenu(void) {
  if (FaultDue(HeadlessFault::CreatePopupMenu)) {
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HMENU menu = NewHandle<HMENU>();
  TheState().menus.emplace(menu, Menu{});
  return menu;
}

BOOL WINAPI AppendMenuA(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem) {
  Menu* menu = LiveMenu(hMenu, "AppendMenuA");
  if (!menu) return FALSE;
  if (uFlags & kMenuItemUnsupported) {
    SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if ((uFlags & MF_POPUP) && !LiveMenu(reinterpret_cast<HMENU>(uIDNewItem), "AppendMenuA")) return FALSE;
  MenuItem item;
  item.flags = uFlags;
  item.id = uIDNewItem;
  if (!(uFlags & MF_SEPARATOR) && lpNewItem) item.text = lpNewItem;
  menu->items.push_back(item);
  return TRUE;
}

int WINAPI GetMenuItemCount(HMENU hMenu) {
  Menu* menu = LiveMenu(hMenu, "GetMenuItemCount");
  return menu ? static_cast<int>(menu->items.size()) : -1;
}

BOOL WINAPI TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int nReserved, HWND hWnd, const RECT* prcRect) {
  State& state = TheState();
  Menu* menu = LiveMenu(hMenu, "TrackPopupMenu");
  UINT choice = state.menuChoice;
  state.menuChoice = 0;  // a choice is good for one menu
  if (!menu) return FALSE;
  if (!LiveWindow(hWnd, "TrackPopupMenu")) return FALSE;
  HeadlessTrackedMenu tracked;
  tracked.owner = hWnd;
  tracked.flags = uFlags;
  tracked.x = x;
  tracked.y = y;
  for (const MenuItem& item : menu->items) tracked.items.push_back(HeadlessMenuItem{item.flags, item.id, item.text});
  tracked.chosen = (choice && HoldsCommand(hMenu, choice, 0)) ? choice : 0;
  UINT chosen = tracked.chosen;
  state.trackedMenus.push_back(std::move(tracked));

  // The owner hears that its menu opens, as with any popup menu.
  if (!(uFlags & TPM_NONOTIFY)) (void)Deliver(hWnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(hMenu), 0);
  if (uFlags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  if (chosen && !(uFlags & TPM_NONOTIFY)) PostMessageA(hWnd, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
  return TRUE;
}

BOOL WINAPI DestroyMenu(HMENU hMenu) {
  if (!LiveMenu(hMenu, "DestroyMenu")) return FALSE;
  DestroyMenuTree(hMenu, 0);
  return TRUE;
}

const std::vector<HeadlessMessageBox>& HeadlessMessageBoxes() { return TheState().messageBoxes; }
void HeadlessClearMessageBoxes() { TheState().messageBoxes.clear(); }
void HeadlessSetMessageBoxListener(std::function<void(const HeadlessMessageBox&)> listener) {
  TheState().messageBoxListener = std::move(listener);
}
void HeadlessSetDrawListener(std::function<void(HWND, int, int)> listener) {
  TheState().drawListener = std::move(listener);
}

const std::vector<HCURSOR>& HeadlessCursorChanges() { return TheState().cursorChanges; }
HCURSOR HeadlessCurrentCursor() { return GetCursor(); }

void HeadlessChooseMenuItem(UINT commandId) { TheState().menuChoice = commandId; }
const std::vector<HeadlessTrackedMenu>& HeadlessTrackedMenus() { return TheState().trackedMenus; }
size_t HeadlessLiveMenus() { return TheState().menus.size(); }
