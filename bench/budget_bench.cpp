// The module's worst case under its decode budget: the largest colour picture the budget accepts,
// in a file just under 80000 bytes whose symbols never end, so that every position of every plane
// is decoded; streamed to an instance on a palette and on a true-colour display, with and without
// previews. Counters: the peak of global memory and the file's size.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "decode/decode_budget.h"
#include "host/host.h"
#include "platform/headless/test_hooks.h"
#include "tests/support/cod_builder.h"

namespace {

// 7232 x 7232 padded colour planes, the largest square the budget takes (about 512 MiB at the peak
// that the pre-read reckons).
constexpr int16_t kSide = 7220;

struct WorstFile {
  std::string path;
  size_t bytes = 0;
  WorstFile() {
    const std::vector<uint8_t> file = SymbolFilledCod(kSide, kSide, 62, 5, 79999, 7);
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
  static const WorstFile file;
  const int depth = int(state.range(0));
  const bool incremental = state.range(1) != 0;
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
}

BENCHMARK(WorstAcceptedFile)
    ->ArgNames({"display_bpp", "incremental"})
    ->Args({8, 1})
    ->Args({8, 0})
    ->Args({24, 1})
    ->Args({24, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
