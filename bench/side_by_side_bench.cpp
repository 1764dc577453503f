// Side by side with libjpeg-turbo: each test picture at about 0.5 and 1.0 bits per pixel as a COD file
// and as a JPEG of the same size or just below, both decoded from memory in this one process, true
// colour and 256-colour palette. Prints a table of median times and the ratio ours / theirs.
//
// Ours: the file image (file + 2048 zero bytes) to the finished packed DIB through DecodeToDib, the
// DIB allocated zero-filled from the global heap as the module's stream driver does, and freed.
// Theirs: the JPEG bytes to the finished pixels (buffer allocation included); true colour through
// tjDecompress2, palette through the libjpeg API with its two-pass quantizer and Floyd-Steinberg
// dithering to 256 colours.
//
// Usage: side_by_side_bench [--markdown FILE] [--min-runs N] [--seconds S]
#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <turbojpeg.h>

#include "plugin/decode_file.h"
#include "decode/decode.h"
#include "decode/module_record.h"
#include "bench/support/bench_files.h"
#include "bench/support/jpeg_peer.h"
#include "codec/codec.h"
#include "platform/global_block.h"
#include "platform/headless/test_hooks.h"
#include "reconstruct/reconstruct.h"

using namespace quorvane;

namespace {

struct Options {
  std::string markdown;
  int minRuns = 60;
  double seconds = 0.4;  // per measurement and side
};

using Clock = std::chrono::steady_clock;

double Microseconds(const std::function<void()>& run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs both sides alternately (so that load on the machine hits both alike) and returns the medians.
void TimeBoth(const Options& o, const std::function<void()>& ours, const std::function<void()>& theirs,
              double* oursMedian, double* theirsMedian) {
  for (int i = 0; i < 5; ++i) {
    ours();
    theirs();
  }
  std::vector<double> a, b;
  double spent = 0;
  while (int(a.size()) < o.minRuns || spent < 2e6 * o.seconds) {
    a.push_back(Microseconds(ours));
    b.push_back(Microseconds(theirs));
    spent += a.back() + b.back();
    if (a.size() > 20000) break;
  }
  *oursMedian = Median(a);
  *theirsMedian = Median(b);
}



struct Row {
  std::string name;
  double psnr;
  size_t codBytes, jpegBytes;
  int quality;
  double ours[2], theirs[2];  // true colour, palette
  size_t peakBytes[2];
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--markdown" && i + 1 < argc) {
      o.markdown = argv[++i];
    } else if (a == "--min-runs" && i + 1 < argc) {
      o.minRuns = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--seconds" && i + 1 < argc) {
      o.seconds = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: side_by_side_bench [--markdown FILE] [--min-runs N] [--seconds S]\n");
      return 2;
    }
  }
  const std::vector<BenchFile> files = LoadBenchFiles({0.5, 1.0});
  if (files.empty()) {
    std::fprintf(stderr, "side_by_side_bench: no pictures in %s\n", BenchImageFolder().c_str());
    return 1;
  }
  std::vector<Row> rows;
  std::printf("%-14s %7s %7s %4s | %9s %9s %6s | %9s %9s %6s | %9s\n", "picture", "cod", "jpeg", "q",
              "ours us", "jpeg us", "ratio", "ours pal", "jpeg pal", "ratio", "peak KiB");
  for (const BenchFile& f : files) {
    Row row{f.name, f.psnr, f.cod.size(), 0, 0, {0, 0}, {0, 0}, {0, 0}};
    const std::vector<uint8_t> jpeg = JpegAtMost(f.original, f.cod.size(), &row.quality);
    row.jpegBytes = jpeg.size();
    const std::vector<uint8_t> image = FileImage(f.cod);
    const uint32_t fileSize = uint32_t(f.cod.size());
    ImageHeader header;
    if (ParseImageHeader(image.data(), fileSize, &header)) {
      std::fprintf(stderr, "%s: the COD file does not parse\n", f.name.c_str());
      return 1;
    }
    const int16_t bpp = int16_t(header.bitsPerPixel);
    tjhandle decompressor = tjInitDecompress();
    const bool grey = f.original.channels == 1;
    for (int palette = 0; palette < 2; ++palette) {
      paletteDisplay = palette;
      const size_t dibBytes = DibBytes(header, palette || bpp < 12);
      bool ok = true;
      auto ours = [&] {
        uint8_t* dib = static_cast<uint8_t*>(AllocGlobalBlock(dibBytes, true));
        ok = ok && dib && DecodeToWindowDib(image.data(), fileSize, dib, bpp, 1, 0, nullptr) == 0;
        FreeGlobalBlock(dib);
      };
      auto theirs = [&] {
        if (palette) {
          ok = JpegPaletteDecode(jpeg) && ok;
          return;
        }
        const size_t bytes = size_t(f.original.width) * f.original.height * (grey ? 1 : 3);
        uint8_t* pixels = static_cast<uint8_t*>(std::malloc(bytes));
        ok = tjDecompress2(decompressor, jpeg.data(), jpeg.size(), pixels, f.original.width, 0,
                           f.original.height, grey ? TJPF_GRAY : TJPF_RGB, 0) == 0 && ok;
        std::free(pixels);
      };
      ours();
      if (ok) TimeBoth(o, ours, theirs, &row.ours[palette], &row.theirs[palette]);
      HeadlessResetPeakGlobalBytes();
      ours();
      row.peakBytes[palette] = HeadlessPeakGlobalBytes();
      if (!ok) {
        const char* reason = DecodeFailureReason();
        std::fprintf(stderr, "%s: the %s decode failed: %s\n", f.name.c_str(), palette ? "palette" : "true-colour",
                     reason ? reason : "libjpeg-turbo");
        row.ours[palette] = row.theirs[palette] = 0;
      }
    }
    tjDestroy(decompressor);
    std::printf("%-14s %7zu %7zu %4d | %9.1f %9.1f %6.2f | %9.1f %9.1f %6.2f | %9zu\n", row.name.c_str(),
                row.codBytes, row.jpegBytes, row.quality, row.ours[0], row.theirs[0], row.ours[0] / row.theirs[0],
                row.ours[1], row.theirs[1], row.ours[1] / row.theirs[1],
                std::max(row.peakBytes[0], row.peakBytes[1]) / 1024);
    std::fflush(stdout);
    rows.push_back(row);
  }
  if (!o.markdown.empty()) {
    std::FILE* out = std::fopen(o.markdown.c_str(), "w");
    if (!out) {
      std::fprintf(stderr, "side_by_side_bench: cannot write %s\n", o.markdown.c_str());
      return 1;
    }
    std::fprintf(out, "| picture @ bpp | COD bytes | JPEG bytes (quality) | ours µs | libjpeg-turbo µs | ratio | "
                      "ours palette µs | libjpeg-turbo palette µs | ratio | peak global KiB (true colour / palette) | COD PSNR dB |\n");
    std::fprintf(out, "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
    for (const Row& r : rows)
      std::fprintf(out, "| %s | %zu | %zu (%d) | %.1f | %.1f | **%.2f** | %.1f | %.1f | **%.2f** | %zu / %zu | %.2f |\n",
                   r.name.c_str(), r.codBytes, r.jpegBytes, r.quality, r.ours[0], r.theirs[0], r.ours[0] / r.theirs[0],
                   r.ours[1], r.theirs[1], r.ours[1] / r.theirs[1], r.peakBytes[0] / 1024, r.peakBytes[1] / 1024,
                   r.psnr);
    std::fclose(out);
  }
  return 0;
}
