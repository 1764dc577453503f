// Colour reduction on a 512 x 512 photograph: histogram and median cut, then plain and dithered mapping.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/decoder_state.h"
#include "colour/quantize.h"
#include "colour/quantizer_state.h"
#include "tools/image_io.h"

using namespace quorvane;

namespace {

struct Photo {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // blue, green, red
};

const Photo& Astronaut() {
  static const Photo photo = [] {
    Photo p;
    const char* dir = std::getenv("QUORVANE_IMAGES");
    const std::string path = std::string(dir ? dir : QUORVANE_IMAGES_DIR) + "/astronaut.png";
    Picture picture;
    std::string error;
    if (!ReadPicture(path, &picture, &error) || picture.channels != 3) {
      std::fprintf(stderr, "quantize_bench: %s: %s\n", path.c_str(), error.c_str());
      std::exit(1);
    }
    p.width = picture.width;
    p.height = picture.height;
    p.pixels.resize(picture.pixels.size());
    for (size_t n = 0; n < picture.pixels.size(); n += 3) {
      p.pixels[n] = picture.pixels[n + 2];
      p.pixels[n + 1] = picture.pixels[n + 1];
      p.pixels[n + 2] = picture.pixels[n];
    }
    return p;
  }();
  return photo;
}


// First pass: set-up, histogram, median cut and box means, release.
void BM_DesignPalette(benchmark::State& state) {
  const Photo& photo = Astronaut();
  const int colours = int(state.range(0));
  for (auto _ : state) {
    QuantizerState q;
    if (InitQuantizer(&q, photo.width, photo.height, 0, nullptr, 0, colours) || DesignPalette(&q, photo.pixels.data())) {
      state.SkipWithError("design failed");
      break;
    }
    benchmark::DoNotOptimize(q.colourMap[0][0]);
    ReleaseQuantizer(&q);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * photo.width * photo.height);
}
BENCHMARK(BM_DesignPalette)->Arg(256)->Arg(16)->Unit(benchmark::kMillisecond);

// Second pass alone, with the palette designed beforehand: the inverse map starts empty each time.
void BM_MapPixels(benchmark::State& state) {
  const Photo& photo = Astronaut();
  const int colours = int(state.range(0));
  const int dither = int(state.range(1));
  QuantizerState q;
  if (InitQuantizer(&q, photo.width, photo.height, dither, nullptr, 0, colours) || DesignPalette(&q, photo.pixels.data())) {
    state.SkipWithError("design failed");
    return;
  }
  std::vector<uint8_t> indices(size_t(photo.width) * photo.height);
  for (auto _ : state) {
    if (q.errorRow) std::memset(q.errorRow, 0, (size_t(photo.width) + 2) * 3 * sizeof(int16_t));
    q.oddRow = 0;
    MapPixels(&q, photo.pixels.data(), indices.data());
    benchmark::DoNotOptimize(indices.data());
    benchmark::ClobberMemory();
  }
  ReleaseQuantizer(&q);
  state.SetItemsProcessed(int64_t(state.iterations()) * photo.width * photo.height);
}
BENCHMARK(BM_MapPixels)
    ->ArgNames({"colours", "dither"})
    ->Args({256, 0})
    ->Args({256, 1})
    ->Args({128, 1})
    ->Args({64, 1})
    ->Args({16, 0})
    ->Args({16, 1})
    ->Unit(benchmark::kMillisecond);

// A whole run as the decoder makes it: 256 colours, in place.
void BM_QuantizeImageInPlace(benchmark::State& state) {
  const Photo& photo = Astronaut();
  const int dither = int(state.range(0));
  std::vector<uint8_t> work(photo.pixels.size()), palette(768);
  for (auto _ : state) {
    state.PauseTiming();
    work = photo.pixels;
    state.ResumeTiming();
    if (!QuantizeImageInPlace(work.data(), photo.width, photo.height, dither, 0, palette.data(), 256)) {
      state.SkipWithError("quantization failed");
      break;
    }
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * photo.width * photo.height);
}
BENCHMARK(BM_QuantizeImageInPlace)->ArgName("dither")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
