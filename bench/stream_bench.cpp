// Decoding while the bytes arrive, against the decode of the whole file: every sample and every
// benchmark-set file fed to qv_stream_feed in pieces of 1 byte, 1 KiB and 64 KiB (with and without
// the progress callback), through the public library. `ratio` is the stream's best time over the
// best of 25 whole-file qv_decode calls with the same settings (best against best, so that a busy
// machine's noise cancels): the stream's own cost, its previews' grey phase included, is what lies
// above 1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/support/bench_files.h"
#include "quorvane/quorvane.h"

namespace {

struct Input {
  std::string name;
  std::vector<uint8_t> bytes;
};

std::vector<Input> Inputs() {
  std::vector<Input> inputs;
  const std::filesystem::path samples = std::filesystem::path(QUORVANE_SOURCE_DIR) / "samples";
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(samples))
    if (entry.path().extension() == ".cod") paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    inputs.push_back({path.stem().string(), std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})});
  }
  for (BenchFile& file : LoadBenchFiles({0.5, 1.0})) inputs.push_back({file.name, std::move(file.cod)});
  return inputs;
}

int IgnorePreview(void*, const qv_preview*) { return 0; }

qv_decoder* NewDecoder(bool previews) {
  qv_decoder* decoder = qv_decoder_new();
  if (previews) qv_set_progress(decoder, IgnorePreview, nullptr);
  return decoder;
}

void DecodeWhole(qv_decoder* decoder, const std::vector<uint8_t>& file) {
  qv_image image;
  if (qv_decode(decoder, file.data(), file.size(), QV_FORMAT_RGB, &image) == QV_OK) qv_image_free(decoder, &image);
}

void DecodeStream(qv_decoder* decoder, const std::vector<uint8_t>& file, size_t piece) {
  qv_stream_begin(decoder, QV_FORMAT_RGB);
  for (size_t at = 0; at < file.size(); at += piece)
    qv_stream_feed(decoder, file.data() + at, std::min(piece, file.size() - at));
  qv_image image;
  if (qv_stream_finish(decoder, 0, &image) == QV_OK) qv_image_free(decoder, &image);
}

double WholeSeconds(const std::vector<uint8_t>& file, bool previews) {
  qv_decoder* decoder = NewDecoder(previews);
  double best = 1e9;
  for (int round = 0; round < 25; ++round) {
    const auto start = std::chrono::steady_clock::now();
    DecodeWhole(decoder, file);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  qv_decoder_free(decoder);
  return best;
}

void Stream(benchmark::State& state, const Input& input, size_t piece, bool previews) {
  const double whole = WholeSeconds(input.bytes, previews);
  qv_decoder* decoder = NewDecoder(previews);
  double best = 1e9;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    DecodeStream(decoder, input.bytes, piece);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  qv_decoder_free(decoder);
  state.counters["ratio"] = best / whole;
  state.counters["whole_us"] = whole * 1e6;
}

const bool kRegistered = [] {
  static const std::vector<Input> inputs = Inputs();
  for (const Input& input : inputs)
    for (size_t piece : {size_t(1), size_t(1024), size_t(65536)})
      for (bool previews : {false, true})
        benchmark::RegisterBenchmark(
            ("Stream/" + input.name + "/" + std::to_string(piece) + (previews ? "/previews" : "")).c_str(),
            [&input, piece, previews](benchmark::State& state) { Stream(state, input, piece, previews); })
            ->Unit(benchmark::kMicrosecond);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
