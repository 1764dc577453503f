// The module's worst case under its decode budget: the largest picture of a given width, colour type
// and level count that the budget accepts, in a file just under 80000 bytes whose symbols never
// end, so that every position of every plane is decoded; streamed to an instance on a palette and
// on a true-colour display, with and without previews. Counters: the peak of global memory, the
// picture's height and the file's size. The square colour picture is the slowest.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "decode/decode_budget.h"
#include "host/host.h"
#include "platform/headless/test_hooks.h"
#include "tests/support/cod_builder.h"

using namespace quorvane;

namespace {

// The tallest picture of this width that the pre-read lets through (its reckoning with a file of
// 80000 bytes).
int16_t TallestAccepted(int16_t width, bool colour, int levels) {
  int16_t best = 0;
  for (int height = 1; height <= 32767; ++height) {
    const DecodeShape shape = DecodeShapeOf(width, height, colour, levels);
    if (uint64_t(shape.paddedWidth) * uint64_t(shape.paddedHeight) > kDecodePixelBudget ||
        DecodePeakBytes(shape, true, true) + 80000 + 4096 > kDecodeMemoryBudget)
      break;
    best = int16_t(height);
  }
  return best;
}

struct WorstFile {
  std::string path;
  size_t bytes = 0;
  int16_t height = 0;
  WorstFile(int16_t width, bool colour, int levels) : height(TallestAccepted(width, colour, levels)) {
    const std::vector<uint8_t> file = SymbolFilledCod(width, height, colour ? 62 : 61, uint16_t(levels), 79999, 7);
    bytes = file.size();
    char name[] = "/tmp/quorvane-budget-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0 || write(fd, file.data(), file.size()) != ssize_t(file.size())) std::abort();
    close(fd);
    path = name;
  }
  ~WorstFile() { std::remove(path.c_str()); }
};

void WorstAcceptedFile(benchmark::State& state) {
  const int depth = int(state.range(0));
  const bool incremental = state.range(1) != 0;
  const WorstFile file(int16_t(state.range(2)), state.range(3) != 0, int(state.range(4)));
  size_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // paletteDisplay is cleared for good by a deep display: a fresh module for every run.
    BrowserHost host;
    std::string error;
    if (!host.Load(QUORVANE_MODULE_PATH, &error) || !host.Start(&error) || !SetDisplayDepth(depth)) {
      state.SkipWithError(error.c_str());
      return;
    }
    HWND window = CreateBrowserWindow(640, 480);
    HeadlessClearMessageBoxes();
    HeadlessResetPeakGlobalBytes();
    const size_t before = HeadlessLiveGlobalBytes();
    state.ResumeTiming();
    {
      HostInstance instance(host);
      instance.New(NP_EMBED, {{"incremental", incremental ? "true" : "false"}});
      instance.SetWindow(window, 640, 480);
      instance.StreamFile(file.path);
      RunPendingMessages();
      state.PauseTiming();
      peak = HeadlessPeakGlobalBytes() - before;
      if (!HeadlessMessageBoxes().empty()) {
        state.SkipWithError(("the module said: " + HeadlessMessageBoxes()[0].text).c_str());
        return;
      }
      state.ResumeTiming();
      instance.Destroy();
    }
    state.PauseTiming();
    host.Shutdown();
    DestroyBrowserWindow(window);
    host.Unload();
    state.ResumeTiming();
  }
  state.counters["peak_MiB"] = double(peak) / (1 << 20);
  state.counters["budget_MiB"] = double(kDecodeMemoryBudget) / (1 << 20);
  state.counters["file_bytes"] = double(file.bytes);
  state.counters["height"] = file.height;
}

BENCHMARK(WorstAcceptedFile)
    ->ArgNames({"display_bpp", "incremental", "width", "colour", "levels"})
    ->Args({8, 1, 7220, 1, 5})
    ->Args({8, 0, 7220, 1, 5})
    ->Args({24, 1, 7220, 1, 5})
    ->Args({24, 0, 7220, 1, 5})
    ->Args({8, 1, 7164, 1, 10})
    ->Args({8, 1, 32767, 1, 5})
    ->Args({8, 1, 8192, 0, 5})
    ->Args({24, 1, 8192, 0, 5})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
