// The module as a browser sees it: one instance's whole life (window, stream, decode with or
// without previews, paint, teardown) on a true-colour and on a palette display.
#include <benchmark/benchmark.h>

#include <string>

#include "host/host.h"

namespace {

const std::string kSample = std::string(QUORVANE_SAMPLES_DIR) + "/astronaut-2.5.cod";

void InstanceLife(benchmark::State& state) {
  const int depth = int(state.range(0));
  const bool incremental = state.range(1) != 0;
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
    state.ResumeTiming();
    {
      HostInstance instance(host);
      instance.New(NP_EMBED, {{"incremental", incremental ? "true" : "false"}});
      instance.SetWindow(window, 640, 480);
      instance.StreamFile(kSample);
      RunPendingMessages();
      instance.Destroy();
    }
    state.PauseTiming();
    host.Shutdown();
    DestroyBrowserWindow(window);
    host.Unload();
    state.ResumeTiming();
  }
}

BENCHMARK(InstanceLife)
    ->ArgNames({"display_bpp", "incremental"})
    ->Args({24, 0})
    ->Args({24, 1})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
