// The module end to end as a browser drives it, for the module fuzz targets: one instance per input,
// given a window, streamed the input as its file, painted, clicked and destroyed. Afterwards nothing
// may be left: no global block, GDI object, device context, menu or browser memory.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "fuzz/fuzz_support.h"
#include "host/host.h"
#include "platform/headless/test_hooks.h"

namespace module_fuzz {

constexpr UINT kImageInfoCommand = 1000;
constexpr UINT kNetscapePaletteCommand = 1001;

inline BrowserHost& Host() {
  static BrowserHost* host = new BrowserHost;  // lives as long as the process: the module stays loaded
  return *host;
}

// Loads the module on a display of this depth; the depth stays for the whole run, as the palette
// state that it sets does.
inline void Start(int displayBitsPerPixel) {
  HeadlessReset();
  FUZZ_CHECK(SetDisplayDepth(displayBitsPerPixel));
  std::string error;
  if (!Host().Load(QUORVANE_MODULE_PATH, &error) || !Host().Start(&error)) {
    std::fprintf(stderr, "module fuzzer: %s\n", error.c_str());
    std::abort();
  }
}

inline bool ShownBox(const char* text) {
  for (const HeadlessMessageBox& box : HeadlessMessageBoxes())
    if (box.text == text) return true;
  return false;
}

inline int Run(const uint8_t* data, size_t size) {
  // The same pixel cap as the decode targets, for headers that the decoder would accept.
  const auto image = FileImage(data, size);
  quorvane::ImageHeader header;
  const char* refusal = quorvane::ParseImageHeader(image->data, uint32_t(size), &header);
  if (!refusal && header.planeSamples * header.planeCount() > kFuzzMaxSamples) return 0;

  // Options from the input's length, so that an input always replays the same way.
  const bool dither = size & 1, incremental = (size >> 1) & 1;
  static const int kWindowSizes[3][2] = {{64, 48}, {1, 1}, {301, 17}};
  const int* windowSize = kWindowSizes[(size >> 2) % 3];
  const size_t blockSize = 1 + (size >> 3) % 5 * 997;

  HeadlessClearMessageBoxes();
  HeadlessClearMessageLog();
  const int fd = memfd_create("cod-stream", 0);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(size == 0 || write(fd, data, size) == ssize_t(size));
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  {
    HostInstance instance(Host());
    EmbedParameters parameters = {{"dither", dither ? "TRUE" : "false"}, {"incremental", incremental ? "on" : "False"}};
    FUZZ_CHECK(instance.New(NP_EMBED, parameters) == NPERR_NO_ERROR);
    const HWND window = CreateBrowserWindow(windowSize[0], windowSize[1]);
    FUZZ_CHECK(instance.SetWindow(window, uint32_t(windowSize[0]), uint32_t(windowSize[1])) == NPERR_NO_ERROR);
    instance.StreamFile(path, blockSize);
    RunPendingMessages();
    const bool decodable = !refusal && size < quorvane::kModuleFileLimit;
    const bool warned = ShownBox("This is not a valid image file.") ||
                        ShownBox("Decompression failed, possibly low on memory.") ||
                        ShownBox("There is not enough free memory to decompress file.");
    // A file the decoder accepts is shown; any other is reported by a box.
    FUZZ_CHECK(decodable ? !warned : warned);

    for (UINT command : {kImageInfoCommand, kNetscapePaletteCommand, UINT(0)}) {
      ChooseNextMenuItem(command);
      ClickWindow(window, false, windowSize[0] / 2, windowSize[1] / 2);
      ChooseNextMenuItem(0);
      RunPendingMessages();
    }
    ClickWindow(window, true, 0, 0);
    RunPendingMessages();
    if (size & 8) FUZZ_CHECK(instance.SetWindow(nullptr) == NPERR_NO_ERROR);
    FUZZ_CHECK(instance.Destroy() == NPERR_NO_ERROR);
    DestroyBrowserWindow(window);
    RunPendingMessages();
  }
  close(fd);

  FUZZ_CHECK(HeadlessLiveGlobalBlocks() == 0);
  FUZZ_CHECK(HeadlessLiveGdiObjects() == 0);
  FUZZ_CHECK(HeadlessLiveDCs() == 0);
  FUZZ_CHECK(HeadlessLiveMenus() == 0);
  FUZZ_CHECK(HostLiveAllocations() == 0);
  FUZZ_CHECK(HeadlessGdiFaults().empty());
  return 0;
}

}  // namespace module_fuzz
