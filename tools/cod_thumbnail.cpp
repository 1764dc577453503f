// `cod thumbnail`: a COD file to a PNG whose longer side is at most N pixels, for file managers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "quorvane/quorvane.h"
#include "tools/cod_commands.h"
#include "tools/cod_read.h"
#include "tools/command_line.h"
#include "tools/image_io.h"
#include "tools/image_io_backend.h"

namespace {

const char kHelp[] =
    "usage: cod thumbnail IN.cod OUT.png [-s N]\n"
    "  writes a PNG of the picture whose longer side is N pixels (default 256), keeping the aspect\n"
    "  ratio; a picture already that small keeps its size. The picture is reduced through the\n"
    "  file's pyramid to the smallest level at least that large, and then by area averaging.\n"
    "  OUT is PNG whatever its name (thumbnailers choose it). The file managers' entry runs\n"
    "  'cod thumbnail -s %s %i %o'.\n"
    "  -s N   the longer side in pixels, 1 to 16384\n";

constexpr long long kLargestSide = 16384;

// One axis of an area-averaging reduction: for each output pixel the source pixels it covers
// and their weights (the covered fraction of each), summing to 1.
struct AxisTap {
  int first = 0;
  std::vector<float> weights;
};

// Output pixel k covers [k * span / out, (k + 1) * span / out) of the source, where span is the
// source extent that the picture fills (the reduced levels round up, so their last pixel may lie
// partly beyond the picture).
std::vector<AxisTap> AreaTaps(int sourcePixels, double span, int outPixels) {
  std::vector<AxisTap> taps(static_cast<size_t>(outPixels));
  const double step = span / outPixels;
  for (int k = 0; k < outPixels; ++k) {
    const double from = k * step, to = std::min((k + 1) * step, double(sourcePixels));
    AxisTap& tap = taps[size_t(k)];
    tap.first = std::min(int(std::floor(from)), sourcePixels - 1);
    double total = 0;
    for (int s = tap.first; s < sourcePixels && s < to; ++s) {
      const double covered = std::min(to, s + 1.0) - std::max(from, double(s));
      tap.weights.push_back(float(std::max(covered, 0.0)));
      total += std::max(covered, 0.0);
    }
    if (total <= 0) {
      tap.weights.assign(1, 1.0f);
    } else {
      for (float& w : tap.weights) w = float(w / total);
    }
  }
  return taps;
}

// Reduces rows of `channels` bytes a pixel from sw x sh (filling spanW x spanH of it) to tw x th.
std::vector<uint8_t> AreaReduce(const uint8_t* source, int sw, int sh, double spanW, double spanH, int channels,
                                int tw, int th) {
  const std::vector<AxisTap> across = AreaTaps(sw, spanW, tw), down = AreaTaps(sh, spanH, th);
  // Columns first, into floats, then rows.
  std::vector<float> narrow(size_t(sh) * tw * channels);
  for (int r = 0; r < sh; ++r) {
    const uint8_t* row = source + size_t(r) * sw * channels;
    float* out = &narrow[size_t(r) * tw * channels];
    for (int x = 0; x < tw; ++x) {
      const AxisTap& tap = across[size_t(x)];
      for (int c = 0; c < channels; ++c) {
        float sum = 0;
        for (size_t k = 0; k < tap.weights.size(); ++k) sum += tap.weights[k] * row[(tap.first + int(k)) * channels + c];
        out[x * channels + c] = sum;
      }
    }
  }
  std::vector<uint8_t> result(size_t(th) * tw * channels);
  for (int y = 0; y < th; ++y) {
    const AxisTap& tap = down[size_t(y)];
    for (int i = 0; i < tw * channels; ++i) {
      float sum = 0;
      for (size_t k = 0; k < tap.weights.size(); ++k) sum += tap.weights[k] * narrow[size_t(tap.first + int(k)) * tw * channels + i];
      result[size_t(y) * tw * channels + i] = uint8_t(std::clamp(int(std::lround(sum)), 0, 255));
    }
  }
  return result;
}

}  // namespace

int RunThumbnail(const Arguments& args) {
  std::string input, output;
  long long side = 256;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!optionsEnded && a.size() > 1 && a[0] == '-') {
      if (a == "--help" || a == "-h") {
        std::cout << kHelp;
        return 0;
      } else if (a == "--") {
        optionsEnded = true;
      } else if (a == "-s" || a == "--size") {
        if (i + 1 >= args.size() || !ParseWholeNumber(args[++i], 1, kLargestSide, &side))
          return UsageError("thumbnail: -s takes a size from 1 to " + std::to_string(kLargestSide));
      } else {
        return UsageError("thumbnail: unknown option '" + a + "'");
      }
      continue;
    }
    if (input.empty()) {
      input = a;
    } else if (output.empty()) {
      output = a;
    } else {
      return UsageError("thumbnail: more than one output file");
    }
  }
  if (input.empty() || output.empty()) return UsageError("thumbnail needs IN.cod and OUT.png");
  if (SameFile(input, output)) return Complain(output, "output would overwrite the input", 2);

  // The thumbnail's size: the longer side `side`, the other in proportion (at least 1), and the
  // smallest pyramid level still at least that large; the filter does the rest.
  struct Plan {
    long width = 0, height = 0, tw = 0, th = 0;
    int shift = 0, channels = 1;
  } plan;
  const auto planFor = [&plan, side](const qv_info& info) {
    plan.width = long(info.width);
    plan.height = long(info.height);
    const long longer = std::max(plan.width, plan.height);
    plan.tw = plan.width;
    plan.th = plan.height;
    if (longer > side) {
      plan.tw = plan.width >= plan.height ? long(side)
                                          : std::max(1L, std::lround(double(plan.width) * double(side) / double(longer)));
      plan.th = plan.width >= plan.height ? std::max(1L, std::lround(double(plan.height) * double(side) / double(longer)))
                                          : long(side);
    }
    plan.shift = 0;
    while (plan.shift < info.levels) {
      const long unit = 1L << (plan.shift + 1);
      if ((plan.width + unit - 1) / unit < plan.tw || (plan.height + unit - 1) / unit < plan.th) break;
      ++plan.shift;
    }
    plan.channels = info.colour ? 3 : 1;
  };

  std::unique_ptr<qv_decoder, void (*)(qv_decoder*)> decoder(qv_decoder_new(), qv_decoder_free);
  if (!decoder) return Complain(input, "not enough memory to decode", 1);
  qv_set_threads(decoder.get(), 0);  // every processor; the pixels are the same for any count
  // The file is read only as far as the decode needs (a file may be padded far beyond its coded
  // data): its first 16 MiB, then twice as much each time the decode of what is read reads past it.
  qv_image image = {};
  std::string error, failure;
  bool truncated = false;
  const auto decodes = [&](const uint8_t* data, size_t size, bool whole) {
    qv_info info;
    const qv_status headerStatus = qv_get_info(data, size, &info);
    if (headerStatus != QV_OK && !(headerStatus == QV_ERROR_TRUNCATED && !whole)) {
      failure = info.reason ? info.reason : qv_status_message(headerStatus);
      return true;
    }
    if (headerStatus != QV_OK) return false;  // the plane sections lie further on
    planFor(info);
    qv_set_scale(decoder.get(), plan.shift);
    const qv_status status = qv_decode(decoder.get(), data, size, info.colour ? QV_FORMAT_RGB : QV_FORMAT_GREY, &image);
    if (status != QV_OK) {
      const char* reason = qv_decoder_message(decoder.get());
      failure = reason ? reason : qv_status_message(status);
      return true;
    }
    truncated = qv_decoder_truncated(decoder.get()) != 0;
    if (truncated && !whole) {
      qv_image_free(decoder.get(), &image);
      return false;
    }
    return true;
  };
  if (!ReadCodFileAsNeeded(input, uint64_t(16) << 20, decodes, &error)) return Complain(input, error, 1);
  if (!failure.empty()) return Complain(input, failure, 1);
  if (truncated) std::cerr << "cod: " << input << ": warning: truncated: the coded data ends before the planes do\n";
  const long tw = plan.tw, th = plan.th, width = plan.width, height = plan.height;
  const int shift = plan.shift, channels = plan.channels;
  Picture picture;
  picture.width = int(tw);
  picture.height = int(th);
  picture.channels = channels;
  const double unit = double(1L << shift);
  if (long(image.width) == tw && long(image.height) == th) {
    picture.pixels.assign(image.pixels, image.pixels + image.stride * image.height);
  } else {
    picture.pixels = AreaReduce(image.pixels, int(image.width), int(image.height), width / unit, height / unit,
                                channels, int(tw), int(th));
  }
  qv_image_free(decoder.get(), &image);
  std::vector<uint8_t> png;
  if (!EncodePng(picture, &png, &error) || !WriteWholeFile(output, png, &error)) return Complain(output, error, 1);
  return 0;
}
