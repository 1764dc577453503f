// Shared pieces of the module's tests.
#include "plugin/decode_file.h"
#include "decode/decode.h"
#include "decode/module_record.h"
#include "tests/plugin/plugin_test_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "codec/codec.h"
#include "reconstruct/reconstruct.h"
#include "tests/support/cod_builder.h"

using namespace quorvane;

namespace {
std::vector<std::string> TempFiles;
}

std::vector<uint8_t> SmoothCod(const SmoothImage& image) {
  std::mt19937 rng(image.seed);
  CodSpec spec;
  spec.minor = image.minor;
  spec.width = image.width;
  spec.height = image.height;
  spec.colourType = image.colourType;
  spec.levels = image.levels;
  const int s = 1 << image.levels;
  const int lowBand = ((image.width + s - 1) / s) * ((image.height + s - 1) / s);
  const int planes = image.colourType == 62 ? 3 : 1;
  for (int p = 0; p < planes; ++p) {
    PlaneSpec& plane = spec.planes[p];
    for (int v = -8; v <= 8; ++v) plane.alphabet.push_back(v);
    plane.levelOffset = p == 0 ? 128 : 0;
    // Low band steps: the band's gain is 2 per level in each direction.
    int16_t step = int16_t((p == 0 ? 12 : 4) << (image.levels > 3 ? image.levels - 3 : 0));
    if (p == 0 && image.lumaStep) step = image.lumaStep;
    plane.bandMax.assign(3 * image.levels + 1, 1);
    plane.bandMin.assign(3 * image.levels + 1, -1);
    plane.bandLevels.assign(3 * image.levels + 1, 1);
    plane.bandMax[3 * image.levels] = step;  // the low band comes last in the band tables
    plane.bandMin[3 * image.levels] = int16_t(-step);
    for (int k = 0; k < lowBand; ++k) plane.symbols.push_back(int(rng() % plane.alphabet.size()));
    plane.symbols.push_back(kEnd);
  }
  std::vector<uint8_t> file = BuildCod(spec);
  if (image.padTo > file.size()) file.resize(image.padTo, 0);
  return file;
}

std::string TempFile(const std::vector<uint8_t>& bytes) {
  char name[] = "/tmp/plugin-test-XXXXXX";
  const int fd = mkstemp(name);
  std::FILE* f = fdopen(fd, "wb");
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  TempFiles.push_back(name);
  return name;
}

std::vector<uint8_t> ReferenceDib(const std::vector<uint8_t>& file, bool palette, bool dither, int16_t bpp) {
  const int saved = paletteDisplay;
  paletteDisplay = palette ? 1 : 0;
  std::vector<uint8_t> buffer(file.begin(), file.end());
  buffer.resize(file.size() + 2048, 0);
  ImageHeader header;
  EXPECT_EQ(ParseImageHeader(file.data(), uint32_t(file.size()), &header), nullptr);
  std::vector<uint8_t> dib(DibBytes(header, palette || bpp == 8) + 2048, 0);
  EXPECT_EQ(DecodeToWindowDib(buffer.data(), uint32_t(file.size()), dib.data(), bpp, dither, 0, nullptr), 0);
  paletteDisplay = saved;
  return dib;
}

COLORREF DibPixel(const std::vector<uint8_t>& dib, int x, int y) {
  BITMAPINFOHEADER h;
  std::memcpy(&h, dib.data(), sizeof h);
  const int row = h.biHeight - 1 - y;
  if (h.biBitCount == 8) {
    const size_t stride = (size_t(h.biWidth) + 3) & ~size_t(3);
    const uint8_t index = dib[40 + 1024 + size_t(row) * stride + x];
    const uint8_t* entry = &dib[40 + 4 * index];
    return RGB(entry[2], entry[1], entry[0]);
  }
  const size_t stride = (3 * size_t(h.biWidth) + 3) & ~size_t(3);
  const uint8_t* p = &dib[40 + size_t(row) * stride + 3 * size_t(x)];
  return RGB(p[2], p[1], p[0]);
}

std::vector<Box> MessageBoxesShown() {
  std::vector<Box> boxes;
  for (const HeadlessMessageBox& b : HeadlessMessageBoxes()) boxes.push_back({b.text, b.caption, b.type});
  return boxes;
}

void PrintTo(const Box& box, std::ostream* out) {
  *out << "{\"" << box.text << "\", \"" << box.caption << "\", 0x" << std::hex << box.type << std::dec << "}";
}

void ModuleTest::SetUp() {
  HeadlessReset();
  HostFailMemAllocAfter(-1);
  std::string error;
  ASSERT_TRUE(host.Load(QUORVANE_MODULE_PATH, &error)) << error;
  ASSERT_TRUE(host.Start(&error)) << error;
}

void ModuleTest::ReloadModule() {
  for (auto& instance : instances)
    if (instance->created()) instance->Destroy();
  instances.clear();
  host.Shutdown();
  host.Unload();
  std::string error;
  ASSERT_TRUE(host.Load(QUORVANE_MODULE_PATH, &error)) << error;
  ASSERT_TRUE(host.Start(&error)) << error;
}

void ModuleTest::TearDown() {
  for (auto& instance : instances)
    if (instance->created()) EXPECT_EQ(instance->Destroy(), NPERR_NO_ERROR);
  instances.clear();
  if (host.loaded()) {
    EXPECT_EQ(host.Shutdown(), NPERR_NO_ERROR);
    host.Unload();
  }
  for (HWND w : windows) DestroyWindow(w);
  HeadlessFailGlobalAllocAfter(-1);
  HostFailMemAllocAfter(-1);
  EXPECT_EQ(HeadlessLiveGlobalBlocks(), 0u) << "global blocks left alive";
  EXPECT_EQ(HeadlessLiveGdiObjects(), 0u) << "GDI objects left alive";
  EXPECT_EQ(HeadlessLiveDCs(), 0u) << "device contexts left alive";
  EXPECT_EQ(HeadlessLiveMenus(), 0u) << "menus left alive";
  EXPECT_EQ(HostLiveAllocations(), 0u) << "browser memory left allocated";
  EXPECT_TRUE(HeadlessGdiFaults().empty()) << HeadlessGdiFaults().front();
  for (const std::string& name : TempFiles) std::remove(name.c_str());
  TempFiles.clear();
}

HostInstance& ModuleTest::NewInstance(const EmbedParameters& parameters, uint16_t mode) {
  instances.push_back(std::make_unique<HostInstance>(host));
  HostInstance& instance = *instances.back();
  EXPECT_EQ(instance.New(mode, parameters), NPERR_NO_ERROR);
  return instance;
}

HostInstance& ModuleTest::ShowFile(const std::vector<uint8_t>& file, int width, int height, HWND* window,
                                   const EmbedParameters& parameters) {
  HostInstance& instance = NewInstance(parameters);
  *window = CreateBrowserWindow(width, height);
  windows.push_back(*window);
  EXPECT_EQ(instance.SetWindow(*window, uint32_t(width), uint32_t(height)), NPERR_NO_ERROR);
  EXPECT_EQ(instance.StreamFile(TempFile(file)), NPERR_NO_ERROR);
  RunPendingMessages();
  return instance;
}

const HeadlessTrackedMenu* ModuleTest::RightClick(HWND window, UINT command) {
  const size_t before = HeadlessTrackedMenus().size();
  ChooseNextMenuItem(command);
  ClickWindow(window, false, 10, 10);
  ChooseNextMenuItem(0);
  return HeadlessTrackedMenus().size() > before ? &HeadlessTrackedMenus().back() : nullptr;
}

std::string ModuleTest::ImageInfo(HWND window) {
  HeadlessClearMessageBoxes();
  RightClick(window, 1000);
  const auto& boxes = HeadlessMessageBoxes();
  if (boxes.empty()) return "";
  EXPECT_EQ(boxes.back().caption, "Image Information");
  EXPECT_EQ(boxes.back().owner, window);
  return boxes.back().text;
}
