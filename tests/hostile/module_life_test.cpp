// One instance's whole life through the host (new, window, stream, paint, clicks, destroy) with
// each global allocation, browser allocation and GDI creation made to fail in turn. Every run must
// report its failure with the module's own message box and leave nothing alive.
#include <set>

#include "codec/codec.h"
#include "platform/headless/test_hooks.h"
#include "reconstruct/reconstruct.h"
#include "tests/hostile/hostile_decode.h"
#include "tests/plugin/plugin_test_support.h"

using namespace quorvane;

namespace {

constexpr UINT kImageInfoCommand = 1000;  // the context menu's items
constexpr UINT kNetscapePaletteCommand = 1001;
constexpr UINT kWarningStyle = MB_OK | MB_ICONEXCLAMATION;
const char kNoMemory[] = "There is not enough free memory to decompress file.";
const char kDecodeFailed[] = "Decompression failed, possibly low on memory.";

// The boxes the module may show in a life, with their captions and styles; the information box
// has its own text.
void CheckBoxesAreTheModules(const std::string& context) {
  static const std::set<std::string> kPlain = {"ERROR", "DEBUG", "Plug-in-test", "Image Info", "Image Information"};
  for (const HeadlessMessageBox& box : HeadlessMessageBoxes()) {
    if (box.caption == "Warning" || box.caption == "Warning!") {
      EXPECT_EQ(box.type, kWarningStyle) << context << ": " << box.text;
    } else {
      EXPECT_TRUE(kPlain.count(box.caption)) << context << ": caption " << box.caption << " for " << box.text;
      EXPECT_EQ(box.type & MB_ICONMASK, 0u) << context << ": " << box.text;
    }
  }
}

bool Shown(const char* text) {
  for (const HeadlessMessageBox& box : HeadlessMessageBoxes())
    if (box.text == text) return box.caption == "Warning!";
  return false;
}

struct Life {
  const char* name;
  uint16_t colourType;
  int displayBits;
  bool incremental;
};

std::ostream& operator<<(std::ostream& out, const Life& life) { return out << life.name; }

const Life kLives[] = {
    {"grey_true_colour", 61, 24, true},   {"colour_true_colour", 62, 24, false},
    {"colour_true_colour_incremental", 62, 24, true},
    {"grey_palette_display", 61, 8, false}, {"colour_palette_display", 62, 8, true},
    {"colour_palette_display_plain", 62, 8, false},
};

class ModuleLifeTest : public ModuleTest, public testing::WithParamInterface<Life> {
 protected:
  // One whole life; returns the global allocations it made. Checks that nothing is left alive.
  size_t LiveOnce(const std::string& path, const std::string& context, size_t* beforeStream = nullptr) {
    HeadlessClearMessageBoxes();
    const size_t start = HeadlessGlobalAllocCount();
    {
      HostInstance instance(host);
      const EmbedParameters parameters = {{"incremental", GetParam().incremental ? "true" : "false"}};
      instance.New(NP_EMBED, parameters);
      const HWND window = CreateBrowserWindow(40, 30);
      instance.SetWindow(window, 40, 30);
      if (beforeStream) *beforeStream = HeadlessGlobalAllocCount() - start;
      instance.StreamFile(path);
      RunPendingMessages();
      for (UINT command : {kImageInfoCommand, kNetscapePaletteCommand}) {
        ChooseNextMenuItem(command);
        ClickWindow(window, false, 5, 5);
        ChooseNextMenuItem(0);
      }
      ClickWindow(window, true, 5, 5);
      RunPendingMessages();
      if (instance.created()) instance.Destroy();
      DestroyBrowserWindow(window);
      RunPendingMessages();
    }
    const size_t made = HeadlessGlobalAllocCount() - start;
    HeadlessFailGlobalAllocAfter(-1);
    HostFailMemAllocAfter(-1);
    EXPECT_EQ(HeadlessLiveGlobalBlocks(), 0u) << context;
    EXPECT_EQ(HeadlessLiveGdiObjects(), 0u) << context;
    EXPECT_EQ(HeadlessLiveDCs(), 0u) << context;
    EXPECT_EQ(HeadlessLiveMenus(), 0u) << context;
    EXPECT_EQ(HostLiveAllocations(), 0u) << context;
    EXPECT_TRUE(HeadlessGdiFaults().empty()) << context << ": " << HeadlessGdiFaults().front();
    CheckBoxesAreTheModules(context);
    return made;
  }

  std::string File() {
    SetDisplayDepth(GetParam().displayBits);
    return TempFile(BuildCod(VariedSpec(5, GetParam().colourType, 21, 13, 2, 4)));
  }
};

TEST_P(ModuleLifeTest, EveryGlobalAllocationFailsInTurn) {
  const std::string path = File();
  size_t beforeStream = 0;
  const size_t allocations = LiveOnce(path, "no failure", &beforeStream);
  EXPECT_FALSE(Shown(kNoMemory) || Shown(kDecodeFailed));
  ASSERT_GT(allocations, beforeStream + 2);
  for (size_t failing = 0; failing < allocations; ++failing) {
    const std::string context = "allocation " + std::to_string(failing) + " of " + std::to_string(allocations);
    HeadlessFailGlobalAllocAfter(long(failing));
    LiveOnce(path, context);
    // The stream's first two allocations are its file buffer and its bitmap.
    if (failing == beforeStream || failing == beforeStream + 1) EXPECT_TRUE(Shown(kNoMemory)) << context;
    if (HasFailure()) FAIL() << context;
  }
}

// The decode's own allocations, counted with the same decoder in this program, fail the decode.
TEST_P(ModuleLifeTest, DecodeAllocationFailuresShowTheDecodeBox) {
  const std::string path = File();
  size_t beforeStream = 0;
  LiveOnce(path, "no failure", &beforeStream);
  // The decoder's allocations before its planes exist: preview header, palette buffer, y plane.
  for (size_t failing = beforeStream + 2; failing < beforeStream + 4; ++failing) {
    HeadlessFailGlobalAllocAfter(long(failing));
    LiveOnce(path, "allocation " + std::to_string(failing));
    EXPECT_TRUE(Shown(kDecodeFailed)) << "allocation " << failing;
  }
}

TEST_P(ModuleLifeTest, EveryBrowserAllocationFailsInTurn) {
  const std::string path = File();
  for (long failing = 0; failing < 8; ++failing) {
    HostFailMemAllocAfter(failing);
    LiveOnce(path, "browser allocation " + std::to_string(failing));
    if (HasFailure()) FAIL() << "browser allocation " << failing;
  }
}

TEST_P(ModuleLifeTest, EveryGdiCreationFailsInTurn) {
  const std::string path = File();
  const struct {
    HeadlessFault fault;
    const char* name;
  } faults[] = {{HeadlessFault::CreatePalette, "CreatePalette"}, {HeadlessFault::CreatePen, "CreatePen"},
                {HeadlessFault::CreatePopupMenu, "CreatePopupMenu"}, {HeadlessFault::GetDC, "GetDC"},
                {HeadlessFault::BeginPaint, "BeginPaint"}, {HeadlessFault::SetWindowProc, "SetWindowProc"}};
  for (const auto& f : faults) {
    for (long failing = 0; failing < 6; ++failing) {
      HeadlessFailAfter(f.fault, failing);
      const std::string context = std::string(f.name) + " " + std::to_string(failing);
      LiveOnce(path, context);
      HeadlessFailAfter(f.fault, -1);
      if (HasFailure()) FAIL() << context;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Lives, ModuleLifeTest, testing::ValuesIn(kLives),
                         [](const testing::TestParamInfo<Life>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The largest colour header the format can express needs a bitmap of more than 2^31 bytes: the
// module refuses it before anything is allocated, with its memory box, and keeps nothing.
TEST_F(ModuleTest, LargestColourHeaderIsRefusedBeforeAllocating) {
  CodSpec spec;
  spec.colourType = 62;
  spec.width = spec.height = 32767;
  spec.levels = 10;
  HWND window = nullptr;
  HeadlessClearMessageBoxes();
  HostInstance& instance = ShowFile(BuildCod(spec), 40, 30, &window);
  EXPECT_TRUE(Shown(kNoMemory));
  EXPECT_FALSE(Shown(kDecodeFailed)) << "the decoder never ran";
  EXPECT_EQ(instance.Destroy(), NPERR_NO_ERROR);
}

}  // namespace
