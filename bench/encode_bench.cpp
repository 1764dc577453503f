// Encoding: a 512 x 512 colour photograph whole and by stage in memory, and a 24-megapixel picture
// (a test photograph upscaled and mirrored into tiles at run time) with the `cod` tool beside cwebp
// and opj_compress at the same size target, each as its own process: wall time and peak memory.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/bench_files.h"
#include "codec/codec.h"
#include "encoder/encoder.h"
#include "encoder/forward_filters.h"
#include "encoder/zero_tree_coder.h"
#include "tools/image_io.h"

using namespace quorvane;

namespace {

Picture ReadTestPicture(const std::string& name) {
  Picture p;
  const std::string path = BenchImageFolder() + "/" + name;
  std::string error;
  if (!ReadPicture(path, &p, &error) || p.channels != 3) {
    std::fprintf(stderr, "encode_bench: %s: %s\n", path.c_str(), error.c_str());
    std::exit(1);
  }
  return p;
}

const Picture& Astronaut() {
  static const Picture picture = ReadTestPicture("astronaut.png");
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

void BM_EncodeUnderModuleLimit(benchmark::State& state) {
  EncodeOptions options;
  options.target = RateTarget::kBytes;
  options.targetBytes = kModuleFileLimit - 1;
  Encode(state, options);
}
BENCHMARK(BM_EncodeUnderModuleLimit)->Unit(benchmark::kMillisecond);

// state.range(0): bits per pixel x 100; state.range(1): threads (0: one per processor).
void BM_EncodeAtRate(benchmark::State& state) {
  EncodeOptions options;
  options.target = RateTarget::kBytes;
  options.targetBytes = state.range(0) * 512 * 512 / 800;
  options.threads = int(state.range(1));
  Encode(state, options);
}
BENCHMARK(BM_EncodeAtRate)->Args({25, 0})->Args({100, 0})->Args({200, 0})->Args({100, 1})->Unit(benchmark::kMillisecond);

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
  std::vector<int8_t> levels(plane.size());
  for (size_t n = 0; n < plane.size(); ++n) {
    const int32_t k = plane[n] / step;
    levels[n] = int8_t(k > kLargestLevel ? kLargestLevel : k < -kLargestLevel ? -kLargestLevel : k);
  }
  CodedPlane coded;
  for (auto _ : state) {
    coded = CodePlane(levels, PlaneLayout{512, 512, 5, 0}, RestartChoice::kNever);
    benchmark::DoNotOptimize(coded.stream.data());
  }
  state.counters["bytes"] = double(coded.stream.size());
  state.counters["symbols_per_s"] = benchmark::Counter(double(coded.symbols), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CodePlane)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

// The 24-megapixel picture, 6000 x 4000: coffee.png upscaled twice (bilinear), then mirrored into
// 5 x 5 tiles so that no seam shows; written once as a PPM file for the programs to read.
constexpr int kLargeWidth = 6000, kLargeHeight = 4000;

struct LargePicture {
  std::string folder, ppm;
  ~LargePicture() {
    if (!folder.empty()) std::system(("rm -rf '" + folder + "'").c_str());
  }
};

const LargePicture& Large() {
  static const LargePicture large = [] {
    LargePicture l;
    char pattern[] = "/tmp/encode_bench.XXXXXX";
    if (!mkdtemp(pattern)) std::exit(1);
    l.folder = pattern;
    l.ppm = l.folder + "/large.ppm";
    const Picture p = ReadTestPicture("coffee.png");
    const int tw = 2 * p.width, th = 2 * p.height;
    std::vector<uint8_t> tile(size_t(tw) * th * 3);
    for (int r = 0; r < th; ++r)
      for (int k = 0; k < tw; ++k) {
        const double y = std::max(0.0, (r - 0.5) / 2), x = std::max(0.0, (k - 0.5) / 2);
        const int y0 = std::min(int(y), p.height - 1), x0 = std::min(int(x), p.width - 1);
        const int y1 = std::min(y0 + 1, p.height - 1), x1 = std::min(x0 + 1, p.width - 1);
        const double fy = y - y0, fx = x - x0;
        for (int c = 0; c < 3; ++c) {
          auto at = [&](int yy, int xx) { return double(p.pixels[(size_t(yy) * p.width + xx) * 3 + c]); };
          const double v = (1 - fy) * ((1 - fx) * at(y0, x0) + fx * at(y0, x1)) + fy * ((1 - fx) * at(y1, x0) + fx * at(y1, x1));
          tile[(size_t(r) * tw + k) * 3 + c] = uint8_t(v + 0.5);
        }
      }
    std::ofstream out(l.ppm, std::ios::binary);
    out << "P6\n" << kLargeWidth << " " << kLargeHeight << "\n255\n";
    std::vector<uint8_t> row(size_t(kLargeWidth) * 3);
    for (int r = 0; r < kLargeHeight; ++r) {
      const int tr = r / th, rr = (tr & 1) ? th - 1 - r % th : r % th;
      for (int k = 0; k < kLargeWidth; ++k) {
        const int tc = k / tw, kk = (tc & 1) ? tw - 1 - k % tw : k % tw;
        std::copy_n(&tile[(size_t(rr) * tw + kk) * 3], 3, &row[size_t(k) * 3]);
      }
      out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
    }
    if (!out) std::exit(1);
    return l;
  }();
  return large;
}

bool Installed(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs argv as a process, its output thrown away; wall seconds and peak resident memory in MiB.
bool RunMeasured(const std::vector<std::string>& argv, double* seconds, double* peakMiB) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) _exit(127);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(child, &status, 0, &usage) != child) return false;
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *peakMiB = double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

long FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? long(in.tellg()) : -1;
}

// state.range(0): bits per pixel x 100. Each program writes about that size.
enum class Program { kCod, kCodOneThread, kCwebp, kOpjCompress };

void RunLarge(benchmark::State& state, Program program) {
  const char* executable = program == Program::kCwebp ? "cwebp" : program == Program::kOpjCompress ? "opj_compress" : COD_TOOL;
  if ((program == Program::kCwebp || program == Program::kOpjCompress) && !Installed(executable)) {
    state.SkipWithError("not installed (scripts/install-deps bench)");
    return;
  }
  const LargePicture& large = Large();
  const long target = long(state.range(0)) * kLargeWidth * kLargeHeight / 800;
  std::vector<std::string> argv;
  std::string out;
  switch (program) {
    case Program::kCod:
    case Program::kCodOneThread:
      out = large.folder + "/out.cod";
      argv = {COD_TOOL, "encode", large.ppm, "-o", out, "--size", std::to_string(target), "--quiet"};
      if (program == Program::kCodOneThread) argv.insert(argv.end(), {"--threads", "1"});
      break;
    case Program::kCwebp:
      out = large.folder + "/out.webp";
      argv = {"cwebp", "-quiet", "-size", std::to_string(target), large.ppm, "-o", out};
      break;
    case Program::kOpjCompress: {
      out = large.folder + "/out.j2k";
      char ratio[32];
      std::snprintf(ratio, sizeof ratio, "%.4f", double(kLargeWidth) * kLargeHeight * 3 / double(target));
      argv = {"opj_compress", "-i", large.ppm, "-o", out, "-r", ratio};
      break;
    }
  }
  double seconds = 0, peak = 0;
  for (auto _ : state) {
    std::remove(out.c_str());
    if (!RunMeasured(argv, &seconds, &peak)) {
      state.SkipWithError("the program failed");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["peak_MiB"] = peak;
  state.counters["bytes"] = double(FileBytes(out));
  state.counters["target"] = double(target);
}

void BM_Large24MP_cod(benchmark::State& state) { RunLarge(state, Program::kCod); }
void BM_Large24MP_cod_one_thread(benchmark::State& state) { RunLarge(state, Program::kCodOneThread); }
void BM_Large24MP_cwebp(benchmark::State& state) { RunLarge(state, Program::kCwebp); }
void BM_Large24MP_opj_compress(benchmark::State& state) { RunLarge(state, Program::kOpjCompress); }
#define LARGE(name) BENCHMARK(name)->Arg(50)->Arg(100)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond)
LARGE(BM_Large24MP_cod);
LARGE(BM_Large24MP_cod_one_thread);
LARGE(BM_Large24MP_cwebp);
LARGE(BM_Large24MP_opj_compress);

}  // namespace

BENCHMARK_MAIN();
