// Every kernel of every subsystem at every CPU level against its plain reference, in one process
// (the mask lowered by level, as dav1d's checkasm does): the row filters and the colour conversion
// over a table of lengths and extreme samples, the colour mapping's candidate search and box fill
// over random palettes, and the coefficient walk and its symbol producer over the samples and
// random files (planes and registers; the pipelined walk with its producers on threads of their
// own). Exit status 0 when every form agrees with its reference.
//
// --bench times each kernel at each level instead (best of several runs): nanoseconds per sample,
// per update box, per symbol (the walk of every plane of the samples, allocation included; the
// pipelined form with its producers on threads started for each plane, which costs some 50 µs).
//
// Usage: kernel_harness [--bench] [--samples DIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "codec/codec.h"
#include "codec/symbol_ring.h"
#include "colour/colour_mapping_kernels.h"
#include "colour/quantizer_state.h"
#include "cpu/cpu_features.h"
#include "reconstruct/reconstruct.h"
#include "reconstruct/row_kernels.h"
#include "tests/support/cod_builder.h"

using namespace quorvane;

namespace {

int failures = 0;

void Fail(const std::string& what) {
  if (++failures <= 20) std::fprintf(stderr, "kernel_harness: %s\n", what.c_str());
}

// Samples that reach every rounding and wrap: extremes, small odd values and random ones.
std::vector<int16_t> Samples(size_t n, std::mt19937& rng) {
  static const int16_t edges[] = {-32768, 32767, -32767, 32766, -1, 1, 0, -3, 3, -16385, 16384, 255, -256, -257, 256};
  std::vector<int16_t> v(n);
  for (int16_t& s : v) {
    const unsigned pick = rng() % 4;
    s = pick == 0 ? edges[rng() % (sizeof edges / sizeof edges[0])] : pick == 1 ? int16_t(int(rng() % 41) - 20) : int16_t(rng());
  }
  return v;
}

const uint32_t kLengths[] = {4, 6, 8, 10, 14, 16, 18, 20, 30, 32, 34, 46, 64, 66, 98, 130, 514};

// One row kernel's call on inputs a, b, c into out (n samples; the conversions write bytes).
struct RowCase {
  const char* name;
  std::function<void(uint32_t mask, const int16_t* a, const int16_t* b, const int16_t* c, uint8_t* out, uint32_t n)> run;
  size_t outBytesPerSample;
};

std::vector<RowCase> RowCases() {
  const auto filters = [](uint32_t mask) -> const RowFilterKernels& { return RowFilterKernelsFor(mask); };
  const auto output = [](uint32_t mask) -> const ColourConversionKernels& { return ColourConversionKernelsFor(mask); };
  const auto samples = [](uint8_t* out) { return reinterpret_cast<int16_t*>(out); };
  return {
      {"synthesizeOdd", [=](uint32_t m, auto a, auto b, auto c, uint8_t* o, uint32_t n) { filters(m).synthesizeOdd(a, b, c, samples(o), n); }, 2},
      {"synthesizeEven", [=](uint32_t m, auto a, auto b, auto c, uint8_t* o, uint32_t n) { filters(m).synthesizeEven(a, b, c, samples(o), n); }, 2},
      {"synthesizeRow", [=](uint32_t m, auto a, auto, auto, uint8_t* o, uint32_t n) { filters(m).synthesizeRow(a, samples(o), n); }, 2},
      {"halve", [=](uint32_t m, auto a, auto, auto, uint8_t* o, uint32_t n) { filters(m).halve(a, samples(o), n); }, 2},
      {"quarterSum", [=](uint32_t m, auto a, auto b, auto, uint8_t* o, uint32_t n) { filters(m).quarterSum(a, b, samples(o), n); }, 2},
      {"interpolateRow", [=](uint32_t m, auto a, auto, auto, uint8_t* o, uint32_t n) { filters(m).interpolateRow(a, samples(o), n); }, 2},
      {"convertYiq", [=](uint32_t m, auto a, auto b, auto c, uint8_t* o, uint32_t n) { output(m).convertYiq(a, b, c, int32_t(n % 300) - 40, o, n - 1, int(n & 1)); }, 3},
      {"writeGrey", [=](uint32_t m, auto a, auto, auto, uint8_t* o, uint32_t n) { output(m).writeGrey(a, int32_t(n % 300) - 40, o, n - 1); }, 1},
  };
}

void CheckRowKernels(const std::vector<CpuLevel>& levels) {
  std::mt19937 rng(5);
  for (const RowCase& k : RowCases())
    for (uint32_t n : kLengths)
      for (int round = 0; round < 10; ++round) {
        const std::vector<int16_t> a = Samples(n, rng), b = Samples(n, rng), c = Samples(n, rng);
        // One byte more than the output, to see that nothing is written past it.
        std::vector<uint8_t> want(n * k.outBytesPerSample + 1, 0xA5);
        k.run(0, a.data(), b.data(), c.data(), want.data(), n);
        for (const CpuLevel& level : levels) {
          std::vector<uint8_t> got(want.size(), 0xA5);
          k.run(level.mask, a.data(), b.data(), c.data(), got.data(), n);
          if (got != want) Fail(std::string(k.name) + " at " + level.name + ", n " + std::to_string(n));
        }
      }
}

// A palette of `colours` random colours with duplicates and near neighbours (equal distances occur).
std::vector<uint8_t> RandomPalette(int colours, uint32_t& seed) {
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  std::vector<uint8_t> palette;
  for (int i = 0; i < 3 * colours; ++i) palette.push_back(uint8_t(next() >> 24));
  for (int i = 0; i < colours / 6; ++i) {
    const int from = int(next() % unsigned(colours)), to = int(next() % unsigned(colours));
    for (int k = 0; k < 3; ++k) palette[3 * to + k] = uint8_t(palette[3 * from + k] + (i % 3 == 0 ? 0 : i % 2));
  }
  return palette;
}

void CheckColourMapping(const std::vector<CpuLevel>& levels) {
  uint32_t seed = 23;
  for (int colours : {3, 4, 5, 7, 16, 61, 255, 256}) {
    const std::vector<uint8_t> palette = RandomPalette(colours, seed);
    QuantizerState state;
    if (InitQuantizer(&state, 1, 1, 0, palette.data(), 1, colours)) {
      Fail("no memory for a quantizer");
      return;
    }
    const ColourMappingKernels& plain = ColourMappingKernelsFor(0);
    for (int box = 0; box < 512; ++box) {
      const int low0 = 32 * (box >> 6) + 4, low1 = 32 * ((box >> 3) & 7) + 2, low2 = 32 * (box & 7) + 4;
      uint8_t want[256], wantBest[128];
      const int count = plain.findCandidateColors(&state, low0, low1, low2, want);
      plain.nearestInBox(&state, low0, low1, low2, want, count, wantBest);
      for (const CpuLevel& level : levels) {
        const ColourMappingKernels& fast = ColourMappingKernelsFor(level.mask);
        uint8_t got[256], gotBest[128];
        const std::string where = std::string(" at ") + level.name + ", " + std::to_string(colours) + " colours, box " +
                                  std::to_string(box);
        const int gotCount = fast.findCandidateColors(&state, low0, low1, low2, got);
        if (gotCount != count || std::memcmp(want, got, size_t(count)) != 0) Fail("findCandidateColors" + where);
        fast.nearestInBox(&state, low0, low1, low2, want, count, gotBest);
        if (std::memcmp(wantBest, gotBest, sizeof wantBest) != 0) Fail("nearestInBox" + where);
      }
    }
    ReleaseQuantizer(&state);
  }
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The samples and random files of every colour type, version and size class.
std::vector<std::vector<uint8_t>> WalkFiles(const std::string& samples) {
  std::vector<std::vector<uint8_t>> files;
  std::vector<std::filesystem::path> paths;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(samples, error))
    if (entry.path().extension() == ".cod") paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) files.push_back(ReadFile(path));
  struct Random {
    int minor;
    uint16_t colourType;
    int16_t width, height;
    uint16_t levels;
  };
  const Random randoms[] = {{5, 62, 75, 53, 3}, {4, 62, 40, 30, 2}, {3, 62, 33, 21, 2}, {5, 61, 50, 37, 3},
                            {5, 61, 1, 1, 0},   {5, 62, 130, 7, 0}, {5, 61, 64, 48, 4}};
  unsigned seed = 1;
  for (const Random& r : randoms)
    files.push_back(BuildCod(RandomSymbolSpec(r.minor, r.colourType, r.width, r.height, r.levels, seed++)));
  return files;
}

// Each plane of a file through the walk (or, pipelined, through the producers on threads of their
// own and the walk on this one), planes y, i, q one after another: the planes, then the registers
// after each plane, the truncation note and the symbol count.
// How a plane's walk gets its symbols.
enum class Walk { kInOrder, kEveryStream, kBesideRestart };

std::vector<int64_t> Planes(const std::vector<uint8_t>& file, const CoefficientWalkKernels& walk, Walk mode,
                            bool registers = true, uint64_t* symbols = nullptr, bool collect = true) {
  const bool pipelined = mode != Walk::kInOrder;
  std::vector<uint8_t> image = WithTrailer(file);
  DecoderState d{};
  d.fileImage = image.data();
  d.fileSize = uint32_t(file.size());
  d.readLimit = image.data() + image.size();
  d.outputPixels = image.data();
  d.cursor = image.data();
  std::vector<int64_t> out;
  const char letters[3] = {kPlaneY, kPlaneI, kPlaneQ};
  if (symbols) *symbols = 0;
  for (int p = 0; p < 3; ++p) {
    if (ParseHeader(d, letters[p])) break;
    uint16_t failed = 0;
    if (pipelined) {
      PlanePipeline* pipeline = BeginPlanePipeline(d, letters[p], mode == Walk::kBesideRestart);
      if (!pipeline) break;
      std::vector<std::thread> producers;
      // The producers' streams: every one, or the restart stream alone beside the walk of the first.
      for (int s = 0; s < PipelineStreams(*pipeline); ++s) {
        const int stream = pipeline->rings[0].present ? s : 1;
        producers.emplace_back([&walk, pipeline, stream] { walk.produce(*pipeline, stream); });
      }
      failed = WalkPipelineSymbols(d, *pipeline, letters[p]);
      for (std::thread& t : producers) t.join();
      EndPlanePipeline(d, pipeline);
    } else {
      failed = walk.decode(d, letters[p]);
    }
    if (failed) break;
    const int16_t* plane = p == 0 ? d.planeY : p == 1 ? d.planeI : d.planeQ;
    if (collect) out.insert(out.end(), plane, plane + d.planeSamples);
    // The pipelined walk leaves the registers of its producer's stop, which may lie past the walk's
    // last symbol: they are compared only in order.
    if (registers && !pipelined) out.insert(out.end(), {d.low, d.high, d.codeValue, d.bitsToGo, d.bitBuffer, d.cursor - image.data()});
    out.insert(out.end(), {d.readPastEnd, int64_t(d.symbolsDecoded)});
    if (symbols) *symbols += d.symbolsDecoded;
    if (d.colourType != kColourTypeColour) break;
  }
  ReleasePlanes(d);
  return out;
}

void CheckCoefficientWalk(const std::vector<CpuLevel>& levels, const std::string& samples) {
  const std::vector<std::vector<uint8_t>> files = WalkFiles(samples);
  if (files.size() < 8) Fail("no samples in " + samples);
  for (size_t f = 0; f < files.size(); ++f) {
    // Whole files, and cut ones (read past the end; the truncation note is set by the symbol that
    // goes 16 bits past the end, which for the last few cuts is among the plane's last).
    std::vector<size_t> sizes = {files[f].size(), files[f].size() * 2 / 3};
    for (size_t cut = 1; cut <= 64 && cut < files[f].size(); cut += 1 + cut / 4) sizes.push_back(files[f].size() - cut);
    for (size_t size : sizes) {
      const std::vector<uint8_t> file(files[f].begin(), files[f].begin() + long(size));
      const std::vector<int64_t> want = Planes(file, CoefficientWalkKernelsFor(0), Walk::kInOrder);
      const std::vector<int64_t> withoutRegisters = Planes(file, CoefficientWalkKernelsFor(0), Walk::kInOrder, false);
      for (const CpuLevel& level : levels) {
        const std::string where = std::string(" at ") + level.name + ", file " + std::to_string(f) + " of " +
                                  std::to_string(size) + " bytes";
        if (Planes(file, CoefficientWalkKernelsFor(level.mask), Walk::kInOrder) != want) Fail("coefficient walk" + where);
        // The same planes, truncation notes and counts pipelined (the registers are not compared),
        // every stream on a producer, or the restart stream beside the walk of the first.
        for (Walk mode : {Walk::kEveryStream, Walk::kBesideRestart})
          if (Planes(file, CoefficientWalkKernelsFor(level.mask), mode, false) != withoutRegisters)
            Fail(std::string(mode == Walk::kEveryStream ? "pipelined" : "beside-restart") + " coefficient walk" + where);
      }
    }
  }
}

// --- timing ---------------------------------------------------------------------------------------

double BestNanoseconds(const std::function<void()>& run, int repeats) {
  double best = 1e300;
  for (int round = 0; round < 7; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < repeats; ++k) run();
    best = std::min(best, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / repeats);
  }
  return best;
}

void Bench(const std::vector<CpuLevel>& all, const std::string& samples) {
  std::printf("%-20s", "kernel");
  for (const CpuLevel& level : all) std::printf(" %9s", level.name);
  std::printf("\n");
  std::mt19937 rng(1);
  const uint32_t n = 512;
  const std::vector<int16_t> a = Samples(n, rng), b = Samples(n, rng), c = Samples(n, rng);
  std::vector<uint8_t> out(3 * n + 1);
  for (const RowCase& k : RowCases()) {
    std::printf("%-20s", (std::string(k.name) + " ns/sample").c_str());
    for (const CpuLevel& level : all)
      std::printf(" %9.3f", BestNanoseconds([&] { k.run(level.mask, a.data(), b.data(), c.data(), out.data(), n); }, 2000) / n);
    std::printf("\n");
  }
  uint32_t seed = 7;
  const std::vector<uint8_t> palette = RandomPalette(256, seed);
  QuantizerState state;
  if (InitQuantizer(&state, 1, 1, 0, palette.data(), 1, 256) == 0) {
    for (int form = 0; form < 2; ++form) {
      std::printf("%-20s", form == 0 ? "candidates ns/box" : "nearestInBox ns/box");
      for (const CpuLevel& level : all) {
        const ColourMappingKernels& k = ColourMappingKernelsFor(level.mask);
        uint8_t candidates[256], best[128];
        int box = 0;
        std::printf(" %9.0f", BestNanoseconds([&] {
                      const int low0 = 32 * (box >> 6) + 4, low1 = 32 * ((box >> 3) & 7) + 2, low2 = 32 * (box & 7) + 4;
                      const int count = k.findCandidateColors(&state, low0, low1, low2, candidates);
                      if (form == 1) k.nearestInBox(&state, low0, low1, low2, candidates, count, best);
                      box = (box + 1) & 511;
                    }, 512));
      }
      std::printf("\n");
    }
    ReleaseQuantizer(&state);
  }
  const std::vector<std::vector<uint8_t>> files = WalkFiles(samples);
  for (int pipelined = 0; pipelined < 2; ++pipelined) {
    std::printf("%-20s", pipelined ? "pipelined ns/symbol" : "walk ns/symbol");
    for (const CpuLevel& level : all) {
      double nanoseconds = 0;
      uint64_t symbols = 0;
      for (size_t f = 0; f + 7 < files.size(); ++f) {  // the samples, not the small random files
        uint64_t count = 0;
        nanoseconds += BestNanoseconds([&] { Planes(files[f], CoefficientWalkKernelsFor(level.mask), pipelined ? Walk::kEveryStream : Walk::kInOrder, false,
                                                 &count, false); }, 3);
        symbols += count;
      }
      std::printf(" %9.2f", symbols ? nanoseconds / double(symbols) : 0.0);
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool bench = false;
  std::string samples = std::string(QUORVANE_SOURCE_DIR) + "/samples";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--bench") {
      bench = true;
    } else if (a == "--samples" && i + 1 < argc) {
      samples = argv[++i];
    } else {
      std::fprintf(stderr, "usage: kernel_harness [--bench] [--samples DIR]\n");
      return 2;
    }
  }
  const std::vector<CpuLevel> levels = CpuLevels();
  if (bench) {
    Bench(levels, samples);
    return 0;
  }
  // Every level, the dispatch's own choice under each mask included.
  CheckRowKernels(levels);
  CheckColourMapping(levels);
  CheckCoefficientWalk(levels, samples);
  for (const CpuLevel& level : levels) {
    SetCpuFeatureMask(level.mask);
    if (&RowFilters() != &RowFilterKernelsFor(level.mask) || &ColourMapping() != &ColourMappingKernelsFor(level.mask))
      Fail(std::string("the dispatch does not follow the mask at ") + level.name);
  }
  SetCpuFeatureMask(~0u);
  std::printf("kernel_harness: %zu levels (", levels.size());
  for (const CpuLevel& level : levels) std::printf(" %s", level.name);
  std::printf(" ): %s\n", failures ? "FAILED" : "every kernel agrees with its reference");
  return failures ? 1 : 0;
}
