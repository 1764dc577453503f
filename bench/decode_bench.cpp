// Per-stage and whole-decode benchmarks over the benchmark set (every test picture at about 0.5 and
// 1.0 bits per pixel): arithmetic decoding, coefficient decoding, each inverse filter, pixel output
// and colour conversion, and whole decodes to a DIB in true colour and on a palette display.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "cpu/cpu_features.h"
#include "plugin/decode_file.h"
#include "decode/decode.h"
#include "decode/module_record.h"
#include "bench/support/bench_files.h"
#include "codec/arith_decoder.h"
#include "codec/arith_model.h"
#include "codec/codec.h"
#include "codec/fast_arith.h"
#include "platform/global_block.h"
#include "platform/headless/test_hooks.h"
#include "reconstruct/reconstruct.h"
#include "quorvane/quorvane.h"

using namespace quorvane;

// The decoder record these run on, their own: TheDecoder is the module's alone.
static DecoderState TestState;

namespace {

const std::vector<BenchFile>& Files() {
  static const std::vector<BenchFile> files = LoadBenchFiles({0.5, 1.0});
  return files;
}

// Points the decoder at a file image as DecodeImage does before it decodes the planes.
void Aim(const std::vector<uint8_t>& image, uint32_t fileSize) {
  DecoderState& d = TestState;
  d.failureReason = nullptr;
  d.fileImage = image.data();
  d.fileSize = fileSize;
  d.readLimit = image.data() + image.size();
  d.outputPixels = const_cast<uint8_t*>(image.data());
  d.cursor = image.data();
}

// The register decoder over a stream, compiled as DecodeCoefficients runs it: for any processor and,
// where the processor has it, with LZCNT.
inline __attribute__((always_inline)) uintptr_t RegisterLoop(const uint8_t* stream, const uint8_t* limit,
                                                             ArithModel& model, int64_t symbols) {
  fast_arith::Decoder decoder;
  decoder.Begin(stream, limit, model);
  for (int64_t i = 0; i < symbols; ++i) {
    const int32_t s = decoder.Symbol(model);
    if (s != model.endSymbol) decoder.Update(model, s);
  }
  return decoder.low;
}
uintptr_t RegisterLoopPortable(const uint8_t* stream, const uint8_t* limit, ArithModel& model, int64_t symbols) {
  return RegisterLoop(stream, limit, model, symbols);
}
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
__attribute__((target("lzcnt"), flatten)) uintptr_t RegisterLoopLzcnt(const uint8_t* stream, const uint8_t* limit,
                                                                     ArithModel& model, int64_t symbols) {
  return RegisterLoop(stream, limit, model, symbols);
}
__attribute__((target("lzcnt,bmi2"), flatten)) uintptr_t RegisterLoopBmi2(const uint8_t* stream, const uint8_t* limit,
                                                                         ArithModel& model, int64_t symbols) {
  return RegisterLoop(stream, limit, model, symbols);
}
#else
uintptr_t RegisterLoopLzcnt(const uint8_t* stream, const uint8_t* limit, ArithModel& model, int64_t symbols) {
  return RegisterLoop(stream, limit, model, symbols);
}
uintptr_t RegisterLoopBmi2(const uint8_t* stream, const uint8_t* limit, ArithModel& model, int64_t symbols) {
  return RegisterLoop(stream, limit, model, symbols);
}
#endif

// The form DecodeCoefficients chooses on this processor.
using RegisterLoopForm = uintptr_t (*)(const uint8_t*, const uint8_t*, ArithModel&, int64_t);
RegisterLoopForm ChosenLoop() {
  const uint32_t f = CpuFeatures();
  if ((f & kCpuLzcnt) && (f & kCpuBmi2)) return RegisterLoopBmi2;
  return (f & kCpuLzcnt) ? RegisterLoopLzcnt : RegisterLoopPortable;
}

// Symbols of plane y's stream, decoded and counted without coefficients: the arithmetic decoder and
// model alone, through DecodeSymbol or the register form the coefficient decoder uses. The count is
// the number of symbols the plane's coefficient walk decodes (not up to the first end symbol, which
// lies past the plane's data), so the work matches a decode.
void ArithmeticDecoding(benchmark::State& state, const BenchFile* f, bool registers) {
  const std::vector<uint8_t> image = FileImage(f->cod);
  Aim(image, uint32_t(f->cod.size()));
  if (ParseHeader(TestState, kPlaneY)) {
    state.SkipWithError("header refused");
    return;
  }
  const uint8_t* stream = TestState.cursor;
  const int32_t n = TestState.model.charCount;
  // As many as the plane's walk decodes.
  if (DecodeCoefficients(TestState, kPlaneY)) {
    state.SkipWithError("plane refused");
    return;
  }
  ReleasePlanes(TestState);
  const int64_t symbols = int64_t(TestState.symbolsDecoded);
  ArithModel& model = TestState.model;
  for (auto _ : state) {
    TestState.cursor = stream;
    ResetModel(model, n);
    if (registers) {
      benchmark::DoNotOptimize(ChosenLoop()(stream, TestState.readLimit, model, symbols));
    } else {
      StartDecoder(TestState);
      for (int64_t i = 0; i < symbols; ++i) {
        const int32_t s = DecodeSymbol(TestState);
        if (s != model.endSymbol) UpdateModel(model, s);
      }
      benchmark::DoNotOptimize(TestState.low);
    }
  }
  state.SetItemsProcessed(state.iterations() * symbols);
  state.counters["symbols"] = double(symbols);
}

// The arithmetic decoding of every plane alone: each plane's stream through the register loop for as
// many symbols as its walk decodes. Against Coefficients, what the walk adds.
void ArithmeticAllPlanes(benchmark::State& state, const BenchFile* f) {
  const std::vector<uint8_t> image = FileImage(f->cod);
  Aim(image, uint32_t(f->cod.size()));
  DecoderState& d = TestState;
  struct Stream {
    const uint8_t* start;
    int32_t characters;
    int64_t symbols;
  };
  std::vector<Stream> streams;
  const char letters[3] = {kPlaneY, kPlaneI, kPlaneQ};
  for (int p = 0; p < 3; ++p) {
    if (ParseHeader(d, letters[p])) break;
    const Stream stream{d.cursor, d.model.charCount, 0};
    if (DecodeCoefficients(d, letters[p])) break;
    streams.push_back({stream.start, stream.characters, int64_t(d.symbolsDecoded)});
    if (d.colourType != kColourTypeColour) break;
  }
  ReleasePlanes(d);
  int64_t symbols = 0;
  for (const Stream& s : streams) symbols += s.symbols;
  for (auto _ : state) {
    for (const Stream& s : streams) {
      ResetModel(d.model, s.characters);
      benchmark::DoNotOptimize(ChosenLoop()(s.start, d.readLimit, d.model, s.symbols));
    }
  }
  state.SetItemsProcessed(state.iterations() * symbols);
  state.counters["symbols"] = double(symbols);
}

// The same loop where every branch is predicted: 0xFF bytes decode to symbol 1 throughout (ten
// characters; the counts are halved now and then). What a symbol costs on its dependency chain
// alone; the difference to a real stream is the price of the branches the processor guesses wrong.
void PredictableSymbols(benchmark::State& state) {
  std::vector<uint8_t> ones(200000, 0xFF);
  ArithModel& model = TestState.model;
  const int64_t symbols = 100000;
  for (auto _ : state) {
    ResetModel(model, 10);
    benchmark::DoNotOptimize(ChosenLoop()(ones.data(), ones.data() + ones.size(), model, symbols));
  }
  state.SetItemsProcessed(state.iterations() * symbols);
}
BENCHMARK(PredictableSymbols);

// Every plane's header and coefficient stream into its plane (allocation included).
void Coefficients(benchmark::State& state, const BenchFile* f) {
  const std::vector<uint8_t> image = FileImage(f->cod);
  uint64_t symbols = 0;  // the walks' symbols, all planes
  for (auto _ : state) {
    Aim(image, uint32_t(f->cod.size()));
    bool failed = DecodePlane(TestState, kPlaneY) != 0;
    symbols = TestState.symbolsDecoded;
    if (!failed && TestState.colourType == kColourTypeColour) {
      failed = DecodePlane(TestState, kPlaneI) != 0;
      symbols += TestState.symbolsDecoded;
      failed = failed || DecodePlane(TestState, kPlaneQ) != 0;
      symbols += TestState.symbolsDecoded;
    }
    benchmark::DoNotOptimize(TestState.planeY);
    ReleasePlanes(TestState);
    if (failed) state.SkipWithError("decode failed");
  }
  state.counters["symbols"] = double(symbols);
}

// Whole decode into a DIB as the module runs it: zero-filled DIB from the global heap, DecodeToDib.
void WholeDecode(benchmark::State& state, const BenchFile* f, int palette) {
  const std::vector<uint8_t> image = FileImage(f->cod);
  const uint32_t fileSize = uint32_t(f->cod.size());
  ImageHeader header;
  if (ParseImageHeader(image.data(), fileSize, &header)) {
    state.SkipWithError("header refused");
    return;
  }
  paletteDisplay = palette;
  const int16_t bpp = int16_t(header.bitsPerPixel);
  const size_t dibBytes = DibBytes(header, palette || bpp < 12);
  HeadlessResetPeakGlobalBytes();
  for (auto _ : state) {
    uint8_t* dib = static_cast<uint8_t*>(AllocGlobalBlock(dibBytes, true));
    if (!dib || DecodeToWindowDib(image.data(), fileSize, dib, bpp, 1, 0, nullptr)) state.SkipWithError("decode failed");
    FreeGlobalBlock(dib);
  }
  state.counters["peak_KiB"] = double(HeadlessPeakGlobalBytes()) / 1024;
  state.SetItemsProcessed(state.iterations() * int64_t(header.width) * header.height);
  paletteDisplay = 1;
}

// Reconstruction and pixel output alone: the planes decoded once, put back before each run (not
// timed), then every level undone and the pixel rows written.
void Reconstruction(benchmark::State& state, const BenchFile* f) {
  const std::vector<uint8_t> image = FileImage(f->cod);
  Aim(image, uint32_t(f->cod.size()));
  DecoderState& d = TestState;
  d.incrementalDisplay = 0;
  d.scaleShift = 0;
  bool failed = DecodePlane(d, kPlaneY) != 0;
  if (!failed && d.colourType == kColourTypeColour) failed = DecodePlane(d, kPlaneI) || DecodePlane(d, kPlaneQ);
  if (failed) {
    state.SkipWithError("decode failed");
    return;
  }
  const int planes = d.colourType == kColourTypeColour ? 3 : 1;
  int16_t* const live[3] = {d.planeY, d.planeI, d.planeQ};
  std::vector<std::vector<int16_t>> saved;
  for (int p = 0; p < planes; ++p) saved.emplace_back(live[p], live[p] + d.planeSamples);
  std::vector<uint8_t> rows(size_t(d.bitsSize));
  for (auto _ : state) {
    state.PauseTiming();
    for (int p = 0; p < planes; ++p) std::memcpy(live[p], saved[size_t(p)].data(), saved[size_t(p)].size() * 2);
    state.ResumeTiming();
    if (ReconstructImage(d, rows.data())) state.SkipWithError("reconstruction failed");
  }
  ReleasePlanes(d);
  state.SetItemsProcessed(state.iterations() * int64_t(d.width) * d.height);
}

// Whole true-colour decode through the library into the caller's RGB rows, on state.range(0) threads.
void LibraryDecode(benchmark::State& state, const BenchFile* f) {
  qv_decoder* decoder = qv_decoder_new();
  qv_set_threads(decoder, int(state.range(0)));
  qv_info info;
  if (qv_get_info(f->cod.data(), f->cod.size(), &info) != QV_OK) {
    state.SkipWithError("header refused");
    return;
  }
  const int channels = info.colour ? 3 : 1;
  const size_t stride = info.width * size_t(channels);
  std::vector<uint8_t> out(stride * info.height);
  for (auto _ : state) {
    if (qv_decode_into(decoder, f->cod.data(), f->cod.size(), info.colour ? QV_FORMAT_RGB : QV_FORMAT_GREY, out.data(),
                       stride, out.size(), nullptr) != QV_OK)
      state.SkipWithError("decode failed");
  }
  qv_decoder_free(decoder);
  state.SetItemsProcessed(state.iterations() * int64_t(info.width) * int64_t(info.height));
}

// A plane of varied samples, as decoded coefficients look to the filters.
struct SyntheticPlanes {
  int32_t width, height;
  std::vector<int16_t> y, i, q;
  SyntheticPlanes(int32_t w, int32_t h) : width(w), height(h) {
    std::mt19937 rng(7);
    for (auto* p : {&y, &i, &q}) {
      p->resize(size_t(w) * h);
      for (int16_t& v : *p) v = int16_t(int(rng() % 601) - 300);
    }
  }
  void Install() const {
    DecoderState& d = TestState;
    d.width = width;
    d.height = height;
    d.paddedWidth = width;
    d.paddedHeight = height;
    d.planeSamples = int64_t(width) * height;
    d.rowPad = uint16_t((4 - (3 * width) % 4) % 4);
    d.planes[0].levelOffset = 128;
  }
};

// One level of the inverse filter on the top-left region of a 512 x 512 plane.
template <bool kSynthesize>
void Filter(benchmark::State& state) {
  const uint32_t size = uint32_t(state.range(0));
  SyntheticPlanes planes(512, 512);
  planes.Install();
  std::vector<int16_t> plane = planes.y;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(plane.data(), planes.y.data(), plane.size() * sizeof(int16_t));
    state.ResumeTiming();
    const uint16_t failed = kSynthesize ? SynthesizeLevel(plane.data(), size_t(TestState.paddedWidth), size, size) : InterpolateLevel(plane.data(), size_t(TestState.paddedWidth), size, size);
    if (failed) state.SkipWithError("no working buffer");
    benchmark::DoNotOptimize(plane.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(size) * size);
}

void ColourConversion(benchmark::State& state) {
  const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
  SyntheticPlanes planes(w, h);
  planes.Install();
  std::vector<uint8_t> rows(size_t(3 * w + TestState.rowPad) * h);
  for (auto _ : state) {
    ConvertYiqToDib(TestState, planes.y.data(), planes.i.data(), planes.q.data(), rows.data());
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

void GreyPixels(benchmark::State& state) {
  const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
  SyntheticPlanes planes(w, h);
  planes.Install();
  TestState.rowPad = uint16_t((4 - w % 4) % 4);
  TestState.planeY = planes.y.data();
  std::vector<uint8_t> rows(size_t(w + TestState.rowPad) * h);
  for (auto _ : state) {
    WriteGreyPixels(TestState, rows.data());
    benchmark::DoNotOptimize(rows.data());
  }
  TestState.planeY = nullptr;
  state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}

}  // namespace

BENCHMARK_TEMPLATE(Filter, true)->Name("SynthesizeLevel")->Arg(64)->Arg(128)->Arg(256)->Arg(512);
BENCHMARK_TEMPLATE(Filter, false)->Name("InterpolateLevel")->Arg(64)->Arg(128)->Arg(256)->Arg(512);
BENCHMARK(ColourConversion)->Name("ConvertYiqToDib")->Args({512, 512})->Args({451, 300});
BENCHMARK(GreyPixels)->Name("WriteGreyPixels")->Args({512, 512})->Args({384, 191});

int main(int argc, char** argv) {
  for (const BenchFile& f : Files()) {
    benchmark::RegisterBenchmark(("DecodeSymbol/" + f.name).c_str(), ArithmeticDecoding, &f, false);
    benchmark::RegisterBenchmark(("ArithmeticDecoding/" + f.name).c_str(), ArithmeticDecoding, &f, true);
    benchmark::RegisterBenchmark(("ArithmeticAllPlanes/" + f.name).c_str(), ArithmeticAllPlanes, &f);
    benchmark::RegisterBenchmark(("Coefficients/" + f.name).c_str(), Coefficients, &f);
    benchmark::RegisterBenchmark(("Reconstruction/" + f.name).c_str(), Reconstruction, &f);
    benchmark::RegisterBenchmark(("LibraryDecode/" + f.name).c_str(), LibraryDecode, &f)
        ->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(8)->UseRealTime();
    benchmark::RegisterBenchmark(("DecodeTrueColour/" + f.name).c_str(), WholeDecode, &f, 0);
    benchmark::RegisterBenchmark(("DecodePalette/" + f.name).c_str(), WholeDecode, &f, 1);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
