// Message boxes, the wait cursor and popup menus: what is recorded and how choices arrive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headless_fixture.h"

namespace {

using UserInterface = Headless;

TEST_F(UserInterface, MessageBoxesAreRecordedAndAnswered) {
  std::vector<std::string> heard;
  HeadlessSetMessageBoxListener([&heard](const HeadlessMessageBox& box) { heard.push_back(box.caption); });
  EXPECT_EQ(MessageBoxA(nullptr, "This is not a valid image file.", "Warning!", MB_OK | MB_ICONEXCLAMATION), IDOK);
  HWND owner = HeadlessCreateBrowserWindow(3, 3);
  EXPECT_EQ(MessageBoxA(owner, "Image not finished loading", "Image Info", MB_OK), IDOK);
  EXPECT_EQ(MessageBoxA(nullptr, "Go on?", nullptr, MB_YESNO), IDYES);
  ASSERT_EQ(HeadlessMessageBoxes().size(), 3u);
  const HeadlessMessageBox& first = HeadlessMessageBoxes()[0];
  EXPECT_EQ(first.owner, nullptr);
  EXPECT_EQ(first.text, "This is not a valid image file.");
  EXPECT_EQ(first.caption, "Warning!");
  EXPECT_EQ(first.type, static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION));
  EXPECT_EQ(HeadlessMessageBoxes()[1].owner, owner);
  EXPECT_EQ(HeadlessMessageBoxes()[2].caption, "Error");
  EXPECT_EQ(heard, (std::vector<std::string>{"Warning!", "Image Info", "Error"}));
  HeadlessClearMessageBoxes();
  EXPECT_TRUE(HeadlessMessageBoxes().empty());
}

TEST_F(UserInterface, WaitCursorChangesAreRecorded) {
  HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT);
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  ASSERT_NE(wait, nullptr);
  ASSERT_NE(wait, arrow);
  EXPECT_EQ(LoadCursorA(nullptr, IDC_WAIT), wait);
  EXPECT_EQ(HeadlessCurrentCursor(), arrow);
  HCURSOR previous = SetCursor(wait);
  EXPECT_EQ(previous, arrow);
  EXPECT_EQ(HeadlessCurrentCursor(), wait);
  EXPECT_EQ(SetCursor(previous), wait);
  EXPECT_EQ(HeadlessCursorChanges(), (std::vector<HCURSOR>{wait, arrow}));
  EXPECT_EQ(LoadCursorA(nullptr, MAKEINTRESOURCEA(1)), nullptr);
}

// The image window's menu: "Image Info " always, "Netscape Palette" on palette displays.
HMENU BuildMenu(bool withPalette) {
  HMENU menu = CreatePopupMenu();
  AppendMenuA(menu, MF_STRING, 1000, "Image Info ");
  if (withPalette) AppendMenuA(menu, MF_STRING, 1001, "Netscape Palette");
  AppendMenuA(menu, MF_STRING | MF_GRAYED, 1002, "Greyed");
  return menu;
}

struct ChoiceCase {
  UINT choose;
  UINT flags;
  UINT chosen;
};

class MenuChoices : public Headless, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(MenuChoices, ReachTheOwner) {
  const ChoiceCase& c = GetParam();
  HWND owner = HeadlessCreateBrowserWindow(40, 30);
  ValidateRect(owner, nullptr);
  HMENU menu = BuildMenu(true);
  HeadlessChooseMenuItem(c.choose);
  BOOL result = TrackPopupMenu(menu, c.flags, 120, 90, 0, owner, nullptr);
  EXPECT_TRUE(DestroyMenu(menu));
  ASSERT_EQ(HeadlessTrackedMenus().size(), 1u);
  EXPECT_EQ(HeadlessTrackedMenus()[0].chosen, c.chosen);

  HeadlessClearMessageLog();
  HeadlessRunPendingMessages();
  std::vector<WPARAM> commands;
  for (const HeadlessMessage& m : HeadlessMessageLog()) {
    if (m.window == owner && m.message == WM_COMMAND) commands.push_back(m.wParam);
  }
  if (c.flags & TPM_RETURNCMD) {
    EXPECT_EQ(static_cast<UINT>(result), c.chosen);
    EXPECT_TRUE(commands.empty());
  } else {
    EXPECT_TRUE(result);
    EXPECT_EQ(commands, c.chosen ? std::vector<WPARAM>{MAKEWPARAM(c.chosen, 0)} : std::vector<WPARAM>{});
  }
}

const ChoiceCase kChoices[] = {
    {1000, TPM_LEFTALIGN | TPM_RIGHTBUTTON, 1000},
    {1001, TPM_LEFTALIGN | TPM_RIGHTBUTTON, 1001},
    {0, TPM_LEFTALIGN | TPM_RIGHTBUTTON, 0},
    {1002, TPM_LEFTALIGN | TPM_RIGHTBUTTON, 0},  // greyed items cannot be chosen
    {4711, TPM_LEFTALIGN | TPM_RIGHTBUTTON, 0},  // not in the menu
    {1001, TPM_RETURNCMD, 1001},
    {0, TPM_RETURNCMD, 0},
};
INSTANTIATE_TEST_SUITE_P(Items, MenuChoices, ::testing::ValuesIn(kChoices));

TEST_F(UserInterface, TrackedMenusRecordTheirItems) {
  HWND owner = HeadlessCreateBrowserWindow(40, 30);
  HMENU menu = BuildMenu(false);
  HeadlessChooseMenuItem(1000);
  ASSERT_TRUE(TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_RIGHTBUTTON, 5, 6, 0, owner, nullptr));
  // The choice was for that menu only.
  ASSERT_TRUE(TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_RIGHTBUTTON, 5, 6, 0, owner, nullptr));
  EXPECT_EQ(GetMenuItemCount(menu), 2);
  EXPECT_TRUE(DestroyMenu(menu));
  EXPECT_EQ(HeadlessLiveMenus(), 0u);
  EXPECT_FALSE(DestroyMenu(menu));
  EXPECT_FALSE(AppendMenuA(menu, MF_STRING, 1, "late"));
  EXPECT_EQ(HeadlessWindowFaults(),
            (std::vector<std::string>{"DestroyMenu: destroyed menu", "AppendMenuA: destroyed menu"}));

  const std::vector<HeadlessTrackedMenu>& tracked = HeadlessTrackedMenus();
  ASSERT_EQ(tracked.size(), 2u);
  EXPECT_EQ(tracked[0].owner, owner);
  EXPECT_EQ(tracked[0].x, 5);
  EXPECT_EQ(tracked[0].flags, static_cast<UINT>(TPM_LEFTALIGN | TPM_RIGHTBUTTON));
  ASSERT_EQ(tracked[0].items.size(), 2u);
  EXPECT_EQ(tracked[0].items[0].text, "Image Info ");
  EXPECT_EQ(tracked[0].items[0].id, 1000u);
  EXPECT_EQ(tracked[0].chosen, 1000u);
  EXPECT_EQ(tracked[1].chosen, 0u);
}

TEST_F(UserInterface, MenuCreationCanFail) {
  HeadlessFailAfter(HeadlessFault::CreatePopupMenu, 0);
  EXPECT_EQ(CreatePopupMenu(), nullptr);
  HMENU menu = CreatePopupMenu();
  EXPECT_NE(menu, nullptr);
  EXPECT_EQ(HeadlessLiveMenus(), 1u);
}

TEST_F(UserInterface, ResetForgetsEverything) {
  HWND window = HeadlessCreateBrowserWindow(5, 5);
  HDC dc = GetDC(window);
  ASSERT_TRUE(HeadlessSetDisplayBitsPerPixel(8));
  (void)CreatePopupMenu();
  (void)CreatePen(PS_SOLID, 1, 0);
  MessageBoxA(nullptr, "x", "y", MB_OK);
  SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  HeadlessChooseMenuItem(1000);
  HeadlessReset();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 0);  // a stale handle is never taken for a new one
  EXPECT_EQ(HeadlessDisplayBitsPerPixel(), 24);
  EXPECT_EQ(HeadlessLiveDCs(), 0u);
  EXPECT_EQ(HeadlessLiveMenus(), 0u);
  EXPECT_EQ(HeadlessLiveGdiObjects(), 0u);
  EXPECT_TRUE(HeadlessMessageBoxes().empty());
  EXPECT_TRUE(HeadlessCursorChanges().empty());
  EXPECT_EQ(HeadlessCurrentCursor(), LoadCursorA(nullptr, IDC_ARROW));
  HWND owner = HeadlessCreateBrowserWindow(5, 5);
  HMENU menu = CreatePopupMenu();
  AppendMenuA(menu, MF_STRING, 1000, "Image Info ");
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, owner, nullptr), 0);
  DestroyMenu(menu);
}

}  // namespace
