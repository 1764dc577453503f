// Fuzz target: the encoder on small pictures with random options. Whatever it writes must decode
// through the public interface to the picture's size, at the PSNR the encoder reported, and the
// encoder must leave no global block behind.
// Input: width - 1, height - 1, option bits, levels + 1, chroma-uncoded + 1, quality or target,
// picture kind, then pixel bytes (repeated to fill the picture).
#include <cmath>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "fuzz/fuzz_support.h"
#include "quorvane/quorvane.h"

using namespace quorvane;

namespace {

constexpr int kMaxSide = 48;

// The picture from the input: raw bytes, or smooth content with the bytes as noise, so that both
// heavily coded and nearly flat bands come up.
std::vector<uint8_t> MakePixels(int width, int height, int channels, int kind, const uint8_t* bytes, size_t count) {
  std::vector<uint8_t> pixels(size_t(width) * height * channels);
  for (size_t k = 0; k < pixels.size(); ++k) {
    const uint8_t byte = count ? bytes[k % count] : 0;
    const size_t pixel = k / channels;
    const int x = int(pixel % width), y = int(pixel / width), c = int(k % channels);
    switch (kind % 4) {
      case 0:
        pixels[k] = byte;
        break;
      case 1:  // gradient with a little noise
        pixels[k] = uint8_t(std::min(255, (x * 255 / width + y * 97 / height + c * 40) % 256 + (byte & 7)));
        break;
      case 2:  // flat
        pixels[k] = count ? bytes[c % count] : 128;
        break;
      default:  // hard edges: extremes only
        pixels[k] = (byte & 1) ? 255 : 0;
        break;
    }
  }
  return pixels;
}

// What the encoder compares its decode with: the input, or its luminance when coded as grey.
std::vector<uint8_t> Reference(const std::vector<uint8_t>& pixels, int channels, bool colourCoded) {
  if (channels == 1 || colourCoded) return pixels;
  std::vector<uint8_t> grey(pixels.size() / 3);
  for (size_t n = 0; n < grey.size(); ++n) {
    const uint8_t* px = pixels.data() + 3 * n;
    grey[n] = uint8_t(std::lround(0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2]));
  }
  return grey;
}

double Psnr(const std::vector<uint8_t>& a, const uint8_t* b) {
  double sum = 0;
  for (size_t n = 0; n < a.size(); ++n) {
    const double d = double(a[n]) - double(b[n]);
    sum += d * d;
  }
  if (sum == 0 || a.empty()) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  const int width = 1 + data[0] % kMaxSide, height = 1 + data[1] % kMaxSide;
  const uint8_t bits = data[2];
  const int channels = (bits & 1) ? 3 : 1;
  EncodeOptions options;
  options.grey = (bits >> 1) & 1;
  // -1 (a restart stream where it makes a plane smaller, the default), 0 never, 1 always.
  options.restart = int((bits >> 2) & 1) - int(data[1] >> 7);
  options.parallelDecode = (data[4] >> 7) & 1;  // plane y's restart where its streams' work is equal
  options.minorVersion = 3 + (bits >> 3) % 4;  // 6 now and then: refused
  const int targetKind = (bits >> 5) % 3;
  options.levels = int(data[3] % 13) - 1;  // up to 11: beyond what small pictures take
  options.chromaUncoded = int(data[4] % 12) - 1;
  if (targetKind == 0) {
    options.fitModule = true;  // the default quality, kept under the module's limit
  } else if (targetKind == 1) {
    options.target = RateTarget::kBytes;
    options.targetBytes = 1 + int64_t(data[5]) * 24;
  } else if (targetKind == 2) {
    options.target = RateTarget::kQuality;
    options.quality = data[5] * 100.0 / 255.0;
  }
  const std::vector<uint8_t> pixels = MakePixels(width, height, channels, data[6], data + 7, size - 7);

  EncoderPicture picture{width, height, channels, pixels.data()};
  EncodeResult result;
  std::string error;
  const bool encoded = EncodePicture(picture, options, &result, &error);
  FUZZ_CHECK(HeadlessLiveGlobalBlocks() == 0);

  const bool colourCoded = channels == 3 && !options.grey;
  const int maxLevels = MaxLevelsFor(width, height);
  const int levels = options.levels >= 0 ? options.levels : std::min(maxLevels, 5);
  const bool optionsValid = options.minorVersion <= 5 && options.levels <= maxLevels &&
                            !(colourCoded && options.chromaUncoded > levels);
  if (!encoded) {
    FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos);
    // Only an impossible option or a byte target below what the picture needs may fail.
    FUZZ_CHECK(!optionsValid || options.target == RateTarget::kBytes);
    return 0;
  }
  FUZZ_CHECK(optionsValid);
  FUZZ_CHECK(result.planes == (colourCoded ? 3 : 1));
  if (options.levels >= 0) FUZZ_CHECK(result.levels == options.levels);
  FUZZ_CHECK(result.levels <= maxLevels);
  if (options.target == RateTarget::kBytes) FUZZ_CHECK(int64_t(result.file.size()) <= options.targetBytes);
  if (options.fitModule) FUZZ_CHECK(result.file.size() < kModuleFileLimit);

  // The file's header as a reader sees it.
  qv_info info;
  FUZZ_CHECK(qv_get_info(result.file.data(), result.file.size(), &info) == QV_OK);
  FUZZ_CHECK(info.complete == 1 && info.width == unsigned(width) && info.height == unsigned(height));
  FUZZ_CHECK(info.colour == (colourCoded ? 1 : 0) && info.levels == result.levels);
  FUZZ_CHECK(info.version_minor == options.minorVersion);

  // Decoded through the public interface, the picture the encoder measured.
  qv_decoder* decoder = qv_decoder_new();
  FUZZ_CHECK(decoder != nullptr);
  qv_image image;
  const qv_status status =
      qv_decode(decoder, result.file.data(), result.file.size(), colourCoded ? QV_FORMAT_RGB : QV_FORMAT_GREY, &image);
  FUZZ_CHECK(status == QV_OK);
  FUZZ_CHECK(qv_decoder_truncated(decoder) == 0);
  FUZZ_CHECK(image.width == unsigned(width) && image.height == unsigned(height));
  const std::vector<uint8_t> reference = Reference(pixels, channels, colourCoded);
  FUZZ_CHECK(image.stride * image.height == reference.size());
  const double psnr = Psnr(reference, image.pixels);
  if (psnr != result.psnr) {
    std::fprintf(stderr, "encoder reported PSNR %.17g, the decode has %.17g\n", result.psnr, psnr);
    std::abort();
  }
  qv_image_free(decoder, &image);
  qv_decoder_free(decoder);
  FUZZ_CHECK(HeadlessLiveGlobalBlocks() == 0);
  return 0;
}
