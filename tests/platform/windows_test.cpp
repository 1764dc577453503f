// Headless windows: subclassing chains, update regions and painting, geometry, life and death.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headless_fixture.h"

namespace {

// Procedures that note their name and pass the message on to the one they replaced.
std::vector<std::string> calls;
WNDPROC outerPrevious = nullptr;
WNDPROC innerPrevious = nullptr;

LRESULT CALLBACK InnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  calls.push_back("inner");
  return CallWindowProcA(innerPrevious, window, message, wParam, lParam);
}

LRESULT CALLBACK OuterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  calls.push_back("outer");
  if (message == WM_USER) return 42;  // handled here, never passed on
  return CallWindowProcA(outerPrevious, window, message, wParam, lParam);
}

class Windows : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    calls.clear();
  }
  size_t BrowserSaw(UINT message) {
    size_t count = 0;
    for (const HeadlessMessage& m : HeadlessBrowserMessages()) count += m.message == message ? 1 : 0;
    return count;
  }
};

TEST_F(Windows, SubclassingChainsAndRestores) {
  HWND window = HeadlessCreateBrowserWindow(20, 10);
  WNDPROC browser = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(window, GWLP_WNDPROC));
  EXPECT_EQ(browser, &HeadlessBrowserWindowProc);

  innerPrevious = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(InnerProc)));
  outerPrevious = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(OuterProc)));
  EXPECT_EQ(innerPrevious, browser);
  EXPECT_EQ(outerPrevious, &InnerProc);

  HeadlessClearMessageLog();
  SendMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 4));
  EXPECT_EQ(calls, (std::vector<std::string>{"outer", "inner"}));
  ASSERT_EQ(HeadlessBrowserMessages().size(), 1u);
  EXPECT_EQ(HeadlessBrowserMessages()[0].lParam, MAKELPARAM(3, 4));
  EXPECT_TRUE(HeadlessWindowFaults().empty());
  // One delivery: the calls down the chain are not deliveries of their own.
  ASSERT_EQ(HeadlessMessageLog().size(), 1u);
  EXPECT_EQ(HeadlessMessageLog()[0].message, static_cast<UINT>(WM_LBUTTONDOWN));

  calls.clear();
  EXPECT_EQ(SendMessageA(window, WM_USER, 0, 0), 42);
  EXPECT_EQ(calls, (std::vector<std::string>{"outer"}));
  EXPECT_EQ(BrowserSaw(WM_USER), 0u);

  // Putting the browser's procedure back leaves the others out of the way.
  SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(browser));
  calls.clear();
  SendMessageA(window, WM_RBUTTONDOWN, MK_RBUTTON, 0);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(BrowserSaw(WM_RBUTTONDOWN), 1u);
}

TEST_F(Windows, InjectedSubclassFailureChangesNothing) {
  HWND window = HeadlessCreateBrowserWindow(5, 5);
  HeadlessFailAfter(HeadlessFault::SetWindowProc, 0);
  EXPECT_EQ(SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(OuterProc)), 0);
  EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(GetWindowLongPtrA(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&HeadlessBrowserWindowProc));
  // The failure is used once.
  innerPrevious = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(InnerProc)));
  EXPECT_EQ(innerPrevious, &HeadlessBrowserWindowProc);
}

// A procedure that paints its whole client area red on WM_PAINT, through BeginPaint/EndPaint.
size_t paints = 0;
LRESULT CALLBACK RedPainter(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_PAINT) return DefWindowProcA(window, message, wParam, lParam);
  ++paints;
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
  HGDIOBJ oldPen = SelectObject(dc, pen);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  RECT client;
  GetClientRect(window, &client);
  Rectangle(dc, client.left, client.top, client.right, client.bottom);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(pen);
  DeleteObject(brush);
  EndPaint(window, &paint);
  return 0;
}

// A procedure that ignores WM_PAINT altogether, so the window stays invalid.
LRESULT CALLBACK IdleProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    ++paints;
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

TEST_F(Windows, UpdateWindowPaintsOnlyWhenInvalid) {
  HWND window = HeadlessCreateBrowserWindow(6, 4);
  SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RedPainter));
  paints = 0;
  UpdateWindow(window);  // the new visible window has its whole area to paint
  EXPECT_EQ(paints, 1u);
  EXPECT_FALSE(HeadlessIsInvalid(window));
  EXPECT_EQ(HeadlessWindowPixels(window).At(5, 3), RGB(255, 0, 0));
  UpdateWindow(window);
  EXPECT_EQ(paints, 1u);

  InvalidateRect(window, nullptr, FALSE);
  EXPECT_TRUE(HeadlessIsInvalid(window));
  EXPECT_EQ(paints, 1u);  // invalidating alone paints nothing
  UpdateWindow(window);
  EXPECT_EQ(paints, 2u);
  EXPECT_FALSE(HeadlessIsInvalid(window));
  EXPECT_EQ(HeadlessLiveDCs(), 0u);
  EXPECT_EQ(HeadlessLiveGdiObjects(), 0u);
}

TEST_F(Windows, UnvalidatedWindowIsPaintedAgainButNeverInALoop) {
  HWND window = HeadlessCreateBrowserWindow(6, 4);
  SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(IdleProc));
  paints = 0;
  UpdateWindow(window);
  UpdateWindow(window);
  EXPECT_EQ(paints, 2u);
  EXPECT_TRUE(HeadlessIsInvalid(window));
  EXPECT_EQ(HeadlessRunPendingMessages(), 1u);
  EXPECT_EQ(HeadlessRunPendingMessages(), 0u);
  InvalidateRect(window, nullptr, FALSE);
  EXPECT_EQ(HeadlessRunPendingMessages(), 1u);
  EXPECT_EQ(paints, 4u);
}

TEST_F(Windows, DefaultProcessingValidates) {
  HWND window = HeadlessCreateBrowserWindow(6, 4);
  EXPECT_TRUE(HeadlessIsInvalid(window));
  EXPECT_EQ(HeadlessRunPendingMessages(), 1u);
  EXPECT_FALSE(HeadlessIsInvalid(window));
  EXPECT_EQ(HeadlessLiveDCs(), 0u);
}

TEST_F(Windows, PaintRectangleIsTheUnionOfInvalidations) {
  HWND window = HeadlessCreateBrowserWindow(40, 30);
  ValidateRect(window, nullptr);
  RECT first{2, 3, 5, 6}, second{10, 1, 12, 4}, outside{-5, 20, 50, 90};
  InvalidateRect(window, &first, FALSE);
  InvalidateRect(window, &second, FALSE);
  RECT update;
  ASSERT_TRUE(GetUpdateRect(window, &update, FALSE));
  EXPECT_EQ(update.left, 2);
  EXPECT_EQ(update.top, 1);
  EXPECT_EQ(update.right, 12);
  EXPECT_EQ(update.bottom, 6);
  InvalidateRect(window, &outside, TRUE);  // clipped to the client area
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(paint.rcPaint.left, 0);
  EXPECT_EQ(paint.rcPaint.right, 40);
  EXPECT_EQ(paint.rcPaint.bottom, 30);
  EXPECT_TRUE(paint.fErase);  // the class has no background brush, so nothing erased it
  EXPECT_FALSE(HeadlessIsInvalid(window));
  EXPECT_TRUE(EndPaint(window, &paint));
  EXPECT_EQ(HeadlessLiveDCs(), 0u);
}

// An erasing invalidation fills the update region with the class background before painting.
TEST_F(Windows, ErasingFillsWithTheClassBackground) {
  HBRUSH brush = CreateSolidBrush(RGB(10, 20, 30));
  struct BackgroundCase {
    const char* className;
    HBRUSH background;
    COLORREF expected;
  };
  const BackgroundCase cases[] = {
      {"BrushBackground", brush, RGB(10, 20, 30)},
      {"SystemColourBackground", reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_BTNFACE + 1)),
       RGB(192, 192, 192)},
  };
  for (const BackgroundCase& c : cases) {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.lpszClassName = c.className;
    windowClass.hbrBackground = c.background;
    ASSERT_NE(RegisterClassA(&windowClass), 0);
    HWND window = CreateWindowExA(0, c.className, "", 0, 0, 0, 6, 4, nullptr, nullptr, nullptr, nullptr);
    HeadlessFillWindow(window, RGB(1, 1, 1));
    RECT part{2, 1, 4, 3};
    InvalidateRect(window, &part, TRUE);
    UpdateWindow(window);
    HeadlessPixels pixels = HeadlessWindowPixels(window);
    EXPECT_EQ(pixels.At(2, 1), c.expected) << c.className;
    EXPECT_EQ(pixels.At(3, 2), c.expected) << c.className;
    EXPECT_EQ(pixels.At(1, 1), RGB(1, 1, 1)) << c.className;
    EXPECT_EQ(pixels.At(4, 2), RGB(1, 1, 1)) << c.className;
    EXPECT_FALSE(HeadlessIsInvalid(window));
  }
  EXPECT_TRUE(DeleteObject(brush));
  EXPECT_EQ(HeadlessLiveGdiObjects(), 0u);
  EXPECT_TRUE(HeadlessGdiFaults().empty());
}

TEST_F(Windows, GeometryIsInScreenCoordinates) {
  HWND window = HeadlessCreateBrowserWindow(200, 100, 15, 25);
  RECT rect;
  ASSERT_TRUE(GetWindowRect(window, &rect));
  EXPECT_EQ(rect.left, kHeadlessFrameX + 15);
  EXPECT_EQ(rect.top, kHeadlessFrameY + 25);
  EXPECT_EQ(rect.right - rect.left, 200);
  EXPECT_EQ(rect.bottom - rect.top, 100);
  ASSERT_TRUE(GetClientRect(window, &rect));
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.right, 200);
  EXPECT_EQ(rect.bottom, 100);
  POINT point{7, 8};
  ASSERT_TRUE(ClientToScreen(window, &point));
  EXPECT_EQ(point.x, kHeadlessFrameX + 22);
  EXPECT_EQ(point.y, kHeadlessFrameY + 33);
  ASSERT_TRUE(ScreenToClient(window, &point));
  EXPECT_EQ(point.x, 7);

  // A size change keeps the pixels that still fit and tells the window.
  HeadlessFillWindow(window, RGB(1, 2, 3));
  HeadlessClearMessageLog();
  ASSERT_TRUE(MoveWindow(window, 15, 25, 300, 50, TRUE));
  HeadlessPixels pixels = HeadlessWindowPixels(window);
  EXPECT_EQ(pixels.width, 300);
  EXPECT_EQ(pixels.At(199, 49), RGB(1, 2, 3));
  EXPECT_EQ(pixels.At(200, 0), RGB(255, 255, 255));
  ASSERT_EQ(HeadlessMessageLog().size(), 1u);
  EXPECT_EQ(HeadlessMessageLog()[0].message, static_cast<UINT>(WM_SIZE));
  EXPECT_EQ(HeadlessMessageLog()[0].lParam, MAKELPARAM(300, 50));
}

TEST_F(Windows, MouseCoordinatesPackSigned) {
  LPARAM at = MAKELPARAM(-3, 70);
  EXPECT_EQ(GET_X_LPARAM(at), -3);
  EXPECT_EQ(GET_Y_LPARAM(at), 70);
  EXPECT_EQ(LOWORD(MAKEWPARAM(1000, 0)), 1000);
  EXPECT_EQ(HIWORD(MAKELPARAM(1, 0xBEEF)), 0xBEEF);
}

TEST_F(Windows, DestructionSendsItsMessagesAndEndsTheHandle) {
  HWND parent = HeadlessCreateBrowserWindow(10, 10);
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = HeadlessBrowserWindowProc;
  windowClass.lpszClassName = "ChildOfBrowser";
  ASSERT_NE(RegisterClassA(&windowClass), 0);
  EXPECT_EQ(RegisterClassA(&windowClass), 0);  // already there
  HWND child = CreateWindowExA(0, "childofbrowser", "", WS_CHILD, 1, 1, 3, 3, parent, nullptr, nullptr, nullptr);
  ASSERT_NE(child, nullptr);

  HeadlessClearMessageLog();
  EXPECT_TRUE(DestroyWindow(parent));
  std::vector<std::pair<HWND, UINT>> seen;
  for (const HeadlessMessage& m : HeadlessMessageLog()) seen.emplace_back(m.window, m.message);
  EXPECT_EQ(seen, (std::vector<std::pair<HWND, UINT>>{
                      {parent, WM_DESTROY}, {child, WM_DESTROY}, {child, WM_NCDESTROY}, {parent, WM_NCDESTROY}}));
  EXPECT_FALSE(IsWindow(parent));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_EQ(SendMessageA(parent, WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_EQ(GetDC(parent), nullptr);
  EXPECT_FALSE(DestroyWindow(parent));
  EXPECT_EQ(HeadlessWindowFaults(), (std::vector<std::string>{"SendMessageA: destroyed window",
                                                               "GetDC: destroyed window",
                                                               "DestroyWindow: destroyed window"}));
  // Asking whether a window is still there is no fault.
  EXPECT_FALSE(IsWindow(child));
  EXPECT_EQ(HeadlessWindowFaults().size(), 3u);
}

LPVOID createParam = nullptr;
LRESULT CALLBACK RefusingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) createParam = reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams;
  if (message == WM_CREATE) return -1;
  return DefWindowProcA(window, message, wParam, lParam);
}

TEST_F(Windows, CreationFailures) {
  EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));

  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = RefusingProc;
  windowClass.lpszClassName = "Refusing";
  ASSERT_NE(RegisterClassA(&windowClass), 0);
  int marker = 0;
  EXPECT_EQ(CreateWindowExA(0, "Refusing", "", 0, 0, 0, 5, 5, nullptr, nullptr, nullptr, &marker), nullptr);
  EXPECT_EQ(createParam, &marker);
  // A child needs a parent.
  EXPECT_EQ(CreateWindowExA(0, "Refusing", "", WS_CHILD, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(Windows, MessageLoopDeliversPostedMessagesAndEnds) {
  HWND window = HeadlessCreateBrowserWindow(4, 4);
  ValidateRect(window, nullptr);
  ASSERT_TRUE(PostMessageA(window, WM_USER + 1, 7, 8));
  PostQuitMessage(3);
  MSG message;
  ASSERT_TRUE(GetMessageA(&message, nullptr, 0, 0));
  EXPECT_EQ(message.message, static_cast<UINT>(WM_USER + 1));
  DispatchMessageA(&message);
  EXPECT_EQ(BrowserSaw(WM_USER + 1), 1u);
  EXPECT_FALSE(GetMessageA(&message, nullptr, 0, 0));
  EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(message.wParam, 3u);
  // With nothing left the loop ends rather than wait for input that cannot come.
  EXPECT_FALSE(GetMessageA(&message, nullptr, 0, 0));
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
}

}  // namespace
