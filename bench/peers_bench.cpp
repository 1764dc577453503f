// Side by side with libjpeg-turbo, libwebp and OpenJPEG through the public library: each test
// picture at about 0.5 and 1.0 bits per pixel, each peer's file made in-process at the highest
// quality whose size does not pass the target, and a COD file made by our encoder at the peer's
// size (so both are within 2 % of each other). Every decoder runs from memory in this process, the
// sides alternately, output buffer allocation included; the table gives medians, the ratio ours /
// theirs, the PSNR of each decode against the picture and our peak bytes per pixel (the most bytes
// live in the decoder's allocator during a decode, plus the output rows). Single-threaded, and
// with threads (ours on --threads, libwebp with its filtering thread, OpenJPEG on --threads;
// libjpeg-turbo has none). Palette decodes go against libjpeg's two-pass quantizer with
// Floyd-Steinberg dithering. --scaling adds a run over one picture scaled to 1 to 64 megapixels;
// --thread-table FILE a table of our decode on 1, 2, 3, 4 and 8 threads against libwebp's
// single-threaded one. Besides the test photographs: a gradient, a screenshot and a noisy
// photograph made by the benchmark (bench/support/bench_files.h).
//
// Usage: peers_bench [--markdown FILE] [--thread-table FILE] [--threads N] [--seconds S] [--scaling]
//                    [--scaling-only] [--only-threads] [--save DIR] [--summary FILE]
// --summary FILE writes the short table: for each picture and rate ours against libwebp on one
// thread, ours on --threads against libwebp on one, and the palette decode against libjpeg-turbo.
// --save DIR writes the benchmark's COD files into DIR and does nothing else.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <openjpeg.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include "bench/support/bench_files.h"
#include "bench/support/jpeg_peer.h"
#include "encoder/encoder.h"
#include "quorvane/quorvane.h"

using namespace quorvane;

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string markdown;
  int threads = 3;
  double seconds = 0.3;
  bool scaling = false;
  bool table = true;
  std::string threadTable;
  std::string save;  // a folder to write each benchmark file into
  std::string summary;  // the short table: ours against libwebp and the palette against libjpeg-turbo
};

double Microseconds(const std::function<void()>& run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Alternately, so that load on the machine hits both sides alike; medians.
void TimeBoth(double seconds, const std::function<void()>& ours, const std::function<void()>& theirs, double* a,
              double* b) {
  for (int i = 0; i < 3; ++i) ours(), theirs();
  std::vector<double> x, y;
  double spent = 0;
  while (x.size() < 15 || spent < 2e6 * seconds) {
    x.push_back(Microseconds(ours));
    y.push_back(Microseconds(theirs));
    spent += x.back() + y.back();
    if (x.size() > 5000) break;
  }
  *a = Median(x);
  *b = Median(y);
}

double Psnr(const BenchPicture& p, const uint8_t* rgb) {
  const size_t n = size_t(p.width) * p.height * p.channels;
  double sum = 0;
  for (size_t k = 0; k < n; ++k) {
    const double e = double(p.pixels[k]) - rgb[k];
    sum += e * e;
  }
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

// --- ours -------------------------------------------------------------------------------------

// Counts the decoder's live bytes and their peak.
struct PeakAllocator {
  size_t live = 0, peak = 0;
  static void* Alloc(void* opaque, size_t bytes) {
    auto* a = static_cast<PeakAllocator*>(opaque);
    a->live += bytes;
    a->peak = std::max(a->peak, a->live);
    return std::malloc(bytes);
  }
  static void Release(void* opaque, void* block, size_t bytes) {
    static_cast<PeakAllocator*>(opaque)->live -= bytes;
    std::free(block);
  }
};

struct Ours {
  int threadsWanted;
  PeakAllocator counting;
  qv_decoder* decoder;
  explicit Ours(int threads) : threadsWanted(threads) {
    const qv_allocator allocator{PeakAllocator::Alloc, PeakAllocator::Release, &counting};
    decoder = qv_decoder_new_with_allocator(&allocator);
    qv_set_threads(decoder, threads);
  }
  ~Ours() { qv_decoder_free(decoder); }
  bool Decode(const std::vector<uint8_t>& cod, int channels, std::vector<uint8_t>* keep = nullptr) {
    qv_info info;
    if (qv_get_info(cod.data(), cod.size(), &info) != QV_OK) return false;
    const qv_format format = channels == 1 ? QV_FORMAT_GREY : QV_FORMAT_RGB;
    const size_t stride = info.width * size_t(channels);
    auto* out = static_cast<uint8_t*>(std::malloc(stride * info.height));
    const bool ok = qv_decode_into(decoder, cod.data(), cod.size(), format, out, stride, stride * info.height,
                                   nullptr) == QV_OK;
    if (keep && ok) keep->assign(out, out + stride * info.height);
    std::free(out);
    return ok;
  }
  bool DecodePalette(const std::vector<uint8_t>& cod) {
    qv_set_palette(decoder, 1, 1);
    qv_image image;
    const bool ok = qv_decode(decoder, cod.data(), cod.size(), QV_FORMAT_INDEXED, &image) == QV_OK;
    qv_image_free(decoder, &image);
    qv_set_palette(decoder, 0, 1);
    return ok;
  }
  // Peak bytes per pixel of one decode on a fresh decoder (nothing kept from earlier decodes): the
  // decoder's own blocks and the output rows.
  double PeakPerPixel(const std::vector<uint8_t>& cod, const BenchPicture& p) {
    qv_decoder_free(decoder);
    const qv_allocator allocator{PeakAllocator::Alloc, PeakAllocator::Release, &counting};
    decoder = qv_decoder_new_with_allocator(&allocator);
    qv_set_threads(decoder, threadsWanted);
    const size_t base = counting.live;
    counting.peak = base;
    Decode(cod, p.channels);
    const double pixels = double(p.width) * p.height;
    return (double(counting.peak - base) + pixels * p.channels) / pixels;
  }
};

std::vector<uint8_t> EncodeCodAt(const BenchPicture& p, size_t bytes) {
  EncodeOptions options;
  options.target = RateTarget::kBytes;
  options.targetBytes = int64_t(bytes);
  EncodeResult result;
  std::string error;
  if (!EncodePicture({p.width, p.height, p.channels, p.pixels.data()}, options, &result, &error)) return {};
  return result.file;
}

// --- libjpeg-turbo ----------------------------------------------------------------------------


bool JpegDecode(tjhandle handle, const std::vector<uint8_t>& jpeg, const BenchPicture& p,
                std::vector<uint8_t>* keep = nullptr) {
  const size_t bytes = size_t(p.width) * p.height * p.channels;
  auto* pixels = static_cast<uint8_t*>(std::malloc(bytes));
  const bool ok = tjDecompress2(handle, jpeg.data(), jpeg.size(), pixels, p.width, 0, p.height,
                                p.channels == 1 ? TJPF_GRAY : TJPF_RGB, 0) == 0;
  if (keep && ok) keep->assign(pixels, pixels + bytes);
  std::free(pixels);
  return ok;
}


// --- libwebp ----------------------------------------------------------------------------------

std::vector<uint8_t> WebpAtMost(const BenchPicture& p, size_t target) {
  std::vector<uint8_t> rgb;
  if (p.channels == 1) {
    for (uint8_t v : p.pixels) rgb.insert(rgb.end(), {v, v, v});
  } else {
    rgb = p.pixels;
  }
  std::vector<uint8_t> best;
  double lo = 0, hi = 100;
  for (int step = 0; step < 14; ++step) {
    const double q = (lo + hi) / 2;
    uint8_t* out = nullptr;
    const size_t size = WebPEncodeRGB(rgb.data(), p.width, p.height, p.width * 3, float(q), &out);
    if (size && size <= target) {
      best.assign(out, out + size);
      lo = q;
    } else {
      hi = q;
    }
    WebPFree(out);
  }
  return best;
}

bool WebpDecode(const std::vector<uint8_t>& webp, const BenchPicture& p, bool threads,
                std::vector<uint8_t>* keep = nullptr) {
  WebPDecoderConfig config;
  WebPInitDecoderConfig(&config);
  config.options.use_threads = threads ? 1 : 0;
  config.output.colorspace = MODE_RGB;
  const size_t stride = size_t(p.width) * 3;
  auto* pixels = static_cast<uint8_t*>(std::malloc(stride * p.height));
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = pixels;
  config.output.u.RGBA.stride = int(stride);
  config.output.u.RGBA.size = stride * p.height;
  const bool ok = WebPDecode(webp.data(), webp.size(), &config) == VP8_STATUS_OK;
  if (keep && ok) {
    keep->clear();
    for (size_t k = 0; k < size_t(p.width) * p.height; ++k)
      if (p.channels == 1) {
        keep->push_back(pixels[3 * k + 1]);
      } else {
        keep->insert(keep->end(), pixels + 3 * k, pixels + 3 * k + 3);
      }
  }
  WebPFreeDecBuffer(&config.output);
  std::free(pixels);
  return ok;
}

// --- OpenJPEG ---------------------------------------------------------------------------------

struct MemoryStream {
  std::vector<uint8_t>* bytes;
  size_t at;
};

opj_stream_t* StreamOver(MemoryStream* m, bool input) {
  opj_stream_t* s = opj_stream_create(1 << 16, input ? OPJ_TRUE : OPJ_FALSE);
  opj_stream_set_user_data(s, m, nullptr);
  opj_stream_set_user_data_length(s, m->bytes->size());
  opj_stream_set_read_function(s, [](void* buffer, OPJ_SIZE_T n, void* user) -> OPJ_SIZE_T {
    auto* m = static_cast<MemoryStream*>(user);
    if (m->at >= m->bytes->size()) return OPJ_SIZE_T(-1);
    n = std::min(n, m->bytes->size() - m->at);
    std::memcpy(buffer, m->bytes->data() + m->at, n);
    m->at += n;
    return n;
  });
  opj_stream_set_write_function(s, [](void* buffer, OPJ_SIZE_T n, void* user) -> OPJ_SIZE_T {
    auto* m = static_cast<MemoryStream*>(user);
    if (m->at + n > m->bytes->size()) m->bytes->resize(m->at + n);
    std::memcpy(m->bytes->data() + m->at, buffer, n);
    m->at += n;
    return n;
  });
  opj_stream_set_skip_function(s, [](OPJ_OFF_T n, void* user) -> OPJ_OFF_T {
    auto* m = static_cast<MemoryStream*>(user);
    m->at = size_t(OPJ_OFF_T(m->at) + n);
    if (m->at > m->bytes->size()) m->bytes->resize(m->at);
    return n;
  });
  opj_stream_set_seek_function(s, [](OPJ_OFF_T n, void* user) -> OPJ_BOOL {
    static_cast<MemoryStream*>(user)->at = size_t(n);
    return OPJ_TRUE;
  });
  return s;
}

void Quiet(const char*, void*) {}

std::vector<uint8_t> J2kEncode(const BenchPicture& p, double ratio) {
  opj_cparameters_t params;
  opj_set_default_encoder_parameters(&params);
  params.tcp_numlayers = 1;
  params.tcp_rates[0] = float(ratio);
  params.cp_disto_alloc = 1;
  params.irreversible = 0;  // the 5/3 filter
  params.tcp_mct = p.channels == 3 ? 1 : 0;
  opj_image_cmptparm_t parts[3];
  for (int c = 0; c < p.channels; ++c) {
    std::memset(&parts[c], 0, sizeof parts[c]);
    parts[c].dx = parts[c].dy = 1;
    parts[c].w = OPJ_UINT32(p.width);
    parts[c].h = OPJ_UINT32(p.height);
    parts[c].prec = 8;
  }
  opj_image_t* image = opj_image_create(OPJ_UINT32(p.channels), parts, p.channels == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
  image->x1 = OPJ_UINT32(p.width);
  image->y1 = OPJ_UINT32(p.height);
  for (int c = 0; c < p.channels; ++c)
    for (size_t k = 0; k < size_t(p.width) * p.height; ++k) image->comps[c].data[k] = p.pixels[k * p.channels + c];
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  opj_set_info_handler(codec, Quiet, nullptr);
  opj_set_warning_handler(codec, Quiet, nullptr);
  opj_set_error_handler(codec, Quiet, nullptr);
  std::vector<uint8_t> bytes;
  MemoryStream m{&bytes, 0};
  opj_stream_t* stream = StreamOver(&m, false);
  const bool ok = opj_setup_encoder(codec, &params, image) && opj_start_compress(codec, image, stream) &&
                  opj_encode(codec, stream) && opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  return ok ? bytes : std::vector<uint8_t>{};
}

std::vector<uint8_t> J2kAtMost(const BenchPicture& p, size_t target) {
  const double raw = double(p.width) * p.height * p.channels;
  std::vector<uint8_t> best;
  double lo = raw / target, hi = raw / target * 1.5;  // compression ratios
  for (int step = 0; step < 12; ++step) {
    const double r = (lo + hi) / 2;
    std::vector<uint8_t> f = J2kEncode(p, r);
    if (!f.empty() && f.size() <= target) {
      best = f;
      hi = r;
    } else {
      lo = r;
    }
  }
  if (best.empty()) best = J2kEncode(p, raw / target * 1.5);
  return best;
}

bool J2kDecode(std::vector<uint8_t>& j2k, const BenchPicture& p, int threads, std::vector<uint8_t>* keep = nullptr) {
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
  opj_set_info_handler(codec, Quiet, nullptr);
  opj_set_warning_handler(codec, Quiet, nullptr);
  opj_set_error_handler(codec, Quiet, nullptr);
  opj_setup_decoder(codec, &params);
  opj_codec_set_threads(codec, threads);
  MemoryStream m{&j2k, 0};
  opj_stream_t* stream = StreamOver(&m, true);
  opj_image_t* image = nullptr;
  bool ok = opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) &&
            opj_end_decompress(codec, stream);
  if (ok) {
    // Interleaved 8-bit pixels, as the other decoders give them.
    const size_t n = size_t(p.width) * p.height;
    auto* pixels = static_cast<uint8_t*>(std::malloc(n * p.channels));
    for (int c = 0; c < p.channels; ++c) {
      const OPJ_INT32* data = image->comps[c].data;
      for (size_t k = 0; k < n; ++k) pixels[k * p.channels + c] = uint8_t(std::clamp(data[k], 0, 255));
    }
    if (keep) keep->assign(pixels, pixels + n * p.channels);
    std::free(pixels);
  }
  opj_image_destroy(image);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  return ok;
}

// --- the table --------------------------------------------------------------------------------

struct Row {
  std::string picture, peer;
  size_t codBytes, peerBytes;
  double ours1, theirs1, oursN, theirsN;
  double oursPsnr, theirsPsnr;
  double peakPerPixel, peakPerPixelThreads;
  double oursPalette = 0, theirsPalette = 0;
};

void PrintRow(const Row& r) {
  std::printf("%-14s %-13s %6zu %6zu | %8.1f %8.1f %5.2f | %8.1f %8.1f %5.2f | %5.2f %5.2f | %4.2f %4.2f", r.picture.c_str(),
              r.peer.c_str(), r.codBytes, r.peerBytes, r.ours1, r.theirs1, r.ours1 / r.theirs1, r.oursN, r.theirsN,
              r.oursN / r.theirsN, r.oursPsnr, r.theirsPsnr, r.peakPerPixel, r.peakPerPixelThreads);
  if (r.oursPalette > 0)
    std::printf(" | pal %8.1f %8.1f %5.2f", r.oursPalette, r.theirsPalette, r.oursPalette / r.theirsPalette);
  std::printf("\n");
  std::fflush(stdout);
}

BenchPicture Scaled(const BenchPicture& p, int width, int height) {
  BenchPicture s{width, height, p.channels, std::vector<uint8_t>(size_t(width) * height * p.channels)};
  for (int y = 0; y < height; ++y) {
    const double fy = (y + 0.5) * p.height / height - 0.5;
    const int y0 = std::clamp(int(std::floor(fy)), 0, p.height - 1), y1 = std::min(y0 + 1, p.height - 1);
    const double wy = std::clamp(fy - y0, 0.0, 1.0);
    for (int x = 0; x < width; ++x) {
      const double fx = (x + 0.5) * p.width / width - 0.5;
      const int x0 = std::clamp(int(std::floor(fx)), 0, p.width - 1), x1 = std::min(x0 + 1, p.width - 1);
      const double wx = std::clamp(fx - x0, 0.0, 1.0);
      for (int c = 0; c < p.channels; ++c) {
        const auto at = [&](int yy, int xx) { return double(p.pixels[(size_t(yy) * p.width + xx) * p.channels + c]); };
        const double v = (at(y0, x0) * (1 - wx) + at(y0, x1) * wx) * (1 - wy) + (at(y1, x0) * (1 - wx) + at(y1, x1) * wx) * wy;
        s.pixels[(size_t(y) * width + x) * p.channels + c] = uint8_t(std::lround(v));
      }
    }
  }
  return s;
}

void ScalingRun(const Options& o, const std::vector<BenchFile>& files) {
  const BenchFile* source = nullptr;
  for (const BenchFile& f : files)
    if (!source && f.original.channels == 3) source = &f;
  if (!source) return;
  const int all = int(std::max(1u, std::thread::hardware_concurrency()));
  std::printf("\nscaling (%s scaled, 0.5 bpp): megapixels | ours 1 thread ms | ours %d | ours %d | libwebp ms | "
              "ratio 1 / %d / %d | peak B/px 1 / %d\n",
              source->name.c_str(), o.threads, all, o.threads, all, o.threads);
  for (int mp : {1, 4, 16, 64}) {
    const int side = int(std::lround(std::sqrt(mp * 1e6)));
    const BenchPicture p = Scaled(source->original, side, side);
    const size_t target = size_t(0.5 * side * side / 8);
    const std::vector<uint8_t> webp = WebpAtMost(p, target);
    const std::vector<uint8_t> cod = EncodeCodAt(p, webp.size());
    Ours one(1), some(o.threads), every(all);
    double a, b, c, w, w2;
    TimeBoth(o.seconds, [&] { one.Decode(cod, 3); }, [&] { WebpDecode(webp, p, false); }, &a, &w);
    TimeBoth(o.seconds, [&] { some.Decode(cod, 3); }, [&] { WebpDecode(webp, p, true); }, &b, &w2);
    TimeBoth(o.seconds, [&] { every.Decode(cod, 3); }, [&] { WebpDecode(webp, p, true); }, &c, &w2);
    const double peak1 = one.PeakPerPixel(cod, p), peakN = some.PeakPerPixel(cod, p);
    std::printf("%3d (%dx%d, %zu / %zu bytes) | %8.2f | %8.2f | %8.2f | %8.2f | %5.2f / %5.2f / %5.2f | %4.2f / %4.2f\n", mp,
                side, side, cod.size(), webp.size(), a / 1000, b / 1000, c / 1000, w / 1000, a / w, b / w, c / w, peak1,
                peakN);
    std::fflush(stdout);
  }
}

// Ours on 1, 2, 3, 4 and 8 threads against libwebp on one, at libwebp's size.
void ThreadTable(const Options& o, const std::vector<BenchFile>& files) {
  const int counts[] = {1, 2, 3, 4, 8};
  std::FILE* out = o.threadTable.empty() ? nullptr : std::fopen(o.threadTable.c_str(), "w");
  if (!o.threadTable.empty() && !out) std::fprintf(stderr, "peers_bench: cannot write %s\n", o.threadTable.c_str());
  std::printf("\nthreads: picture | bytes | ours us on 1 2 3 4 8 threads | libwebp us (1 thread) | 1 / 3 threads vs "
              "libwebp | speed-up 3 / 8\n");
  if (out) {
    std::fprintf(out, "| picture @ bpp | COD / WebP bytes | 1 thread µs | 2 | 3 | 4 | 8 | libwebp 1 thread µs | "
                      "ratio 1 thread | ratio 3 threads | speed-up on 2 / 3 / 4 / 8 |\n");
    std::fprintf(out, "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
  }
  for (const BenchFile& f : files) {
    const BenchPicture& p = f.original;
    const std::vector<uint8_t> webp = WebpAtMost(p, f.cod.size());
    if (webp.empty()) continue;
    const std::vector<uint8_t> cod = EncodeCodAt(p, webp.size());
    double ours[5], theirs = 0;
    for (int k = 0; k < 5; ++k) {
      Ours decoder(counts[k]);
      double w;
      TimeBoth(o.seconds, [&] { decoder.Decode(cod, p.channels); }, [&] { WebpDecode(webp, p, false); }, &ours[k], &w);
      theirs = k == 0 ? w : std::min(theirs, w);
    }
    std::printf("%-18s %6zu / %6zu | %8.1f %8.1f %8.1f %8.1f %8.1f | %8.1f | %5.2f / %5.2f | %4.2f / %4.2f\n",
                f.name.c_str(), cod.size(), webp.size(), ours[0], ours[1], ours[2], ours[3], ours[4], theirs,
                ours[0] / theirs, ours[2] / theirs, ours[0] / ours[2], ours[0] / ours[4]);
    std::fflush(stdout);
    if (out)
      std::fprintf(out, "| %s | %zu / %zu | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f | **%.2f** | **%.2f** | %.2f / %.2f / %.2f / %.2f |\n",
                   f.name.c_str(), cod.size(), webp.size(), ours[0], ours[1], ours[2], ours[3], ours[4], theirs,
                   ours[0] / theirs, ours[2] / theirs, ours[0] / ours[1], ours[0] / ours[2], ours[0] / ours[3],
                   ours[0] / ours[4]);
  }
  if (out) std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--markdown" && i + 1 < argc) {
      o.markdown = argv[++i];
    } else if (a == "--threads" && i + 1 < argc) {
      o.threads = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--seconds" && i + 1 < argc) {
      o.seconds = std::atof(argv[++i]);
    } else if (a == "--thread-table" && i + 1 < argc) {
      o.threadTable = argv[++i];
    } else if (a == "--summary" && i + 1 < argc) {
      o.summary = argv[++i];
    } else if (a == "--save" && i + 1 < argc) {
      o.save = argv[++i];
    } else if (a == "--only-threads") {
      o.table = false;
      if (o.threadTable.empty()) o.threadTable = "-";
    } else if (a == "--scaling") {
      o.scaling = true;
    } else if (a == "--scaling-only") {
      o.scaling = true;
      o.table = false;
    } else {
      std::fprintf(stderr, "usage: peers_bench [--markdown FILE] [--thread-table FILE] [--threads N] [--seconds S] "
                           "[--scaling] [--scaling-only] [--only-threads] [--save DIR] [--summary FILE]\n");
      return 2;
    }
  }
  const std::vector<BenchFile> files = LoadBenchFiles({0.25, 0.5, 1.0}, true);
  if (files.empty()) {
    std::fprintf(stderr, "peers_bench: no pictures in %s\n", BenchImageFolder().c_str());
    return 1;
  }
  if (!o.save.empty()) {
    for (const BenchFile& f : files) {
      const std::string path = o.save + "/" + f.name + ".cod";
      std::FILE* out = std::fopen(path.c_str(), "wb");
      if (!out || std::fwrite(f.cod.data(), 1, f.cod.size(), out) != f.cod.size()) std::fprintf(stderr, "peers_bench: cannot write %s\n", path.c_str());
      if (out) std::fclose(out);
    }
    return 0;
  }
  std::vector<Row> rows;
  if (o.table) {
    std::printf("%-14s %-13s %6s %6s | %8s %8s %5s | %8s %8s %5s | %5s %5s | %9s\n", "picture", "peer", "cod", "peer",
                "ours us", "their us", "ratio", "ours Nt", "their Nt", "ratio", "psnr", "their", "peak B/px");
  }
  tjhandle tj = tjInitDecompress();
  for (const BenchFile& f : files) {
    if (!o.table) break;
    const BenchPicture& p = f.original;
    const size_t target = f.cod.size();
    for (int peer = 0; peer < 3; ++peer) {
      std::vector<uint8_t> theirs = peer == 0 ? JpegAtMost(p, target) : peer == 1 ? WebpAtMost(p, target) : J2kAtMost(p, target);
      if (theirs.empty()) continue;
      const std::vector<uint8_t> cod = EncodeCodAt(p, theirs.size());
      Row r{f.name, peer == 0 ? "libjpeg-turbo" : peer == 1 ? "libwebp" : "OpenJPEG 5/3", cod.size(), theirs.size(),
            0, 0, 0, 0, 0, 0, 0, 0};
      Ours one(1), some(o.threads);
        const auto decodeTheirs = [&](bool threads, std::vector<uint8_t>* keep) {
        if (peer == 0) return JpegDecode(tj, theirs, p, keep);
        if (peer == 1) return WebpDecode(theirs, p, threads, keep);
        return J2kDecode(theirs, p, threads ? o.threads : 1, keep);
      };
      std::vector<uint8_t> ourPixels, theirPixels;
      if (!one.Decode(cod, p.channels, &ourPixels) || !decodeTheirs(false, &theirPixels)) {
        std::fprintf(stderr, "%s: a decode failed (%s)\n", f.name.c_str(), r.peer.c_str());
        continue;
      }
      r.oursPsnr = Psnr(p, ourPixels.data());
      r.theirsPsnr = Psnr(p, theirPixels.data());
      TimeBoth(o.seconds, [&] { one.Decode(cod, p.channels); }, [&] { decodeTheirs(false, nullptr); }, &r.ours1, &r.theirs1);
      TimeBoth(o.seconds, [&] { some.Decode(cod, p.channels); }, [&] { decodeTheirs(true, nullptr); }, &r.oursN, &r.theirsN);
      if (peer == 0 && p.channels == 3)
        TimeBoth(o.seconds, [&] { one.DecodePalette(cod); }, [&] { JpegPaletteDecode(theirs); }, &r.oursPalette,
                 &r.theirsPalette);
      r.peakPerPixel = one.PeakPerPixel(cod, p);
      r.peakPerPixelThreads = some.PeakPerPixel(cod, p);
      PrintRow(r);
      rows.push_back(r);
    }
  }
  tjDestroy(tj);
  if (!o.markdown.empty() && o.table) {
    std::FILE* out = std::fopen(o.markdown.c_str(), "w");
    if (!out) {
      std::fprintf(stderr, "peers_bench: cannot write %s\n", o.markdown.c_str());
      return 1;
    }
    std::fprintf(out,
                 "| picture @ bpp | peer | COD / peer bytes | ours µs | theirs µs | ratio | ours %d threads µs | "
                 "theirs threaded µs | ratio | PSNR dB ours / theirs | peak B/px ours (1 / %d threads) | palette ours / "
                 "libjpeg-turbo µs | ratio |\n",
                 o.threads, o.threads);
    std::fprintf(out, "|---|---|---:|---:|---:|---:|---:|---:|---:|---|---|---|---:|\n");
    for (const Row& r : rows) {
      std::fprintf(out, "| %s | %s | %zu / %zu | %.0f | %.0f | **%.2f** | %.0f | %.0f | **%.2f** | %.2f / %.2f | %.2f / %.2f |",
                   r.picture.c_str(), r.peer.c_str(), r.codBytes, r.peerBytes, r.ours1, r.theirs1, r.ours1 / r.theirs1,
                   r.oursN, r.theirsN, r.oursN / r.theirsN, r.oursPsnr, r.theirsPsnr, r.peakPerPixel,
                   r.peakPerPixelThreads);
      if (r.oursPalette > 0) {
        std::fprintf(out, " %.0f / %.0f | **%.2f** |\n", r.oursPalette, r.theirsPalette, r.oursPalette / r.theirsPalette);
      } else {
        std::fprintf(out, " | |\n");
      }
    }
    std::fclose(out);
  }
  if (!o.summary.empty() && o.table) {
    std::FILE* out = std::fopen(o.summary.c_str(), "w");
    if (!out) {
      std::fprintf(stderr, "peers_bench: cannot write %s\n", o.summary.c_str());
      return 1;
    }
    std::fprintf(out,
                 "| picture @ bpp | COD / WebP bytes | ours 1 thread µs | libwebp 1 thread µs | ratio | ours %d threads µs | "
                 "ratio to libwebp 1 thread | palette ours / libjpeg-turbo µs | ratio |\n",
                 o.threads);
    std::fprintf(out, "|---|---|---:|---:|---:|---:|---:|---|---:|\n");
    for (const Row& r : rows) {
      if (r.peer != "libwebp") continue;
      const Row* jpeg = nullptr;
      for (const Row& j : rows)
        if (j.picture == r.picture && j.peer == "libjpeg-turbo") jpeg = &j;
      std::fprintf(out, "| %s | %zu / %zu | %.0f | %.0f | **%.2f** | %.0f | **%.2f** |", r.picture.c_str(), r.codBytes,
                   r.peerBytes, r.ours1, r.theirs1, r.ours1 / r.theirs1, r.oursN, r.oursN / r.theirs1);
      if (jpeg && jpeg->oursPalette > 0) {
        std::fprintf(out, " %.0f / %.0f | **%.2f** |\n", jpeg->oursPalette, jpeg->theirsPalette,
                     jpeg->oursPalette / jpeg->theirsPalette);
      } else {
        std::fprintf(out, " | |\n");
      }
    }
    std::fclose(out);
  }
  if (!o.threadTable.empty()) {
    if (o.threadTable == "-") o.threadTable.clear();
    ThreadTable(o, files);
  }
  if (o.scaling) ScalingRun(o, files);
  return 0;
}
