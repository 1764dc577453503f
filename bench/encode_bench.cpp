// Encoding a 512 x 512 colour photograph: whole encodes at the module's size limit and at fixed rates,
// and the stages (forward transform, one plane's coding) on their own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "encoder/forward_filters.h"
#include "encoder/zero_tree_coder.h"
#include "tools/image_io.h"

namespace {

const Picture& Astronaut() {
  static const Picture picture = [] {
    Picture p;
    const char* dir = std::getenv("QUORVANE_IMAGES");
    const std::string path = std::string(dir ? dir : QUORVANE_IMAGES_DIR) + "/astronaut.png";
    std::string error;
    if (!ReadPicture(path, &p, &error) || p.channels != 3) {
      std::fprintf(stderr, "encode_bench: %s: %s\n", path.c_str(), error.c_str());
      std::exit(1);
    }
    return p;
  }();
  return picture;
}

void Encode(benchmark::State& state, const EncodeOptions& options) {
  const Picture& p = Astronaut();
  const EncoderPicture source{p.width, p.height, p.channels, p.pixels.data()};
  EncodeResult result;
  for (auto _ : state) {
    std::string error;
    if (!EncodePicture(source, options, &result, &error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(result.file.data());
  }
  state.counters["bytes"] = double(result.file.size());
  state.counters["psnr_dB"] = result.psnr;
  state.counters["pixels_per_s"] =
      benchmark::Counter(double(p.width) * p.height, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_EncodeUnderModuleLimit(benchmark::State& state) { Encode(state, EncodeOptions{}); }
BENCHMARK(BM_EncodeUnderModuleLimit)->Unit(benchmark::kMillisecond);

// state.range(0): bits per pixel x 100.
void BM_EncodeAtRate(benchmark::State& state) {
  EncodeOptions options;
  options.target = RateTarget::kBytes;
  options.targetBytes = state.range(0) * 512 * 512 / 800;
  Encode(state, options);
}
BENCHMARK(BM_EncodeAtRate)->Arg(25)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_EncodeFixedQuality(benchmark::State& state) {
  EncodeOptions options;
  options.target = RateTarget::kQuality;
  options.quality = 75;
  Encode(state, options);
}
BENCHMARK(BM_EncodeFixedQuality)->Unit(benchmark::kMillisecond);

std::vector<int32_t> LuminanceSamples() {
  const Picture& p = Astronaut();
  std::vector<int32_t> samples(size_t(p.width) * p.height);
  for (size_t n = 0; n < samples.size(); ++n)
    samples[n] = (299 * p.pixels[3 * n] + 587 * p.pixels[3 * n + 1] + 114 * p.pixels[3 * n + 2]) / 1000 - 128;
  return samples;
}

void BM_ForwardTransformPlane(benchmark::State& state) {
  const std::vector<int32_t> samples = LuminanceSamples();
  for (auto _ : state) {
    std::vector<int32_t> plane = samples;
    ForwardTransform(plane.data(), 512, 512, 5, 0);
    benchmark::DoNotOptimize(plane.data());
  }
  state.counters["samples_per_s"] = benchmark::Counter(512.0 * 512, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ForwardTransformPlane)->Unit(benchmark::kMillisecond);

// Coding one plane quantised with a uniform step of state.range(0) in every band.
void BM_CodePlane(benchmark::State& state) {
  std::vector<int32_t> plane = LuminanceSamples();
  ForwardTransform(plane.data(), 512, 512, 5, 0);
  const int32_t step = int32_t(state.range(0));
  std::vector<int16_t> levels(plane.size());
  for (size_t n = 0; n < plane.size(); ++n) {
    const int32_t k = plane[n] / step;
    levels[n] = int16_t(k > kLargestLevel ? kLargestLevel : k < -kLargestLevel ? -kLargestLevel : k);
  }
  CodedPlane coded;
  for (auto _ : state) {
    coded = CodePlane(levels, PlaneLayout{512, 512, 5, 0}, false);
    benchmark::DoNotOptimize(coded.stream.data());
  }
  state.counters["bytes"] = double(coded.stream.size());
  state.counters["symbols_per_s"] = benchmark::Counter(double(coded.symbols), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CodePlane)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
