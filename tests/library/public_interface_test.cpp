// The public interface against `cod decode`, across formats, prefixes, reduced sizes and previews.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/library/library_test_support.h"

namespace {

qv_info InfoOf(const std::vector<uint8_t>& file) {
  qv_info info;
  EXPECT_EQ(qv_get_info(file.data(), file.size(), &info), QV_OK) << info.reason;
  return info;
}

// Every sample, in true colour and on a palette with and without dithering, gives exactly the pixels
// that `cod decode` writes.
TEST(PublicInterface, SamplesDecodeAsCodDecodes) {
  const struct {
    const char* options;
    int palette, dither;
  } modes[] = {{"", 0, 1}, {"--palette", 1, 1}, {"--palette --no-dither", 1, 0}};
  for (const std::string& name : SampleNames()) {
    const std::vector<uint8_t> file = Sample(name);
    const bool grey = !InfoOf(file).colour;
    for (const auto& mode : modes) {
      const std::vector<uint8_t> expected = CodDecodePixels(file, mode.options, grey);
      ASSERT_FALSE(expected.empty()) << name << " " << mode.options;
      EXPECT_EQ(Decode(file, grey ? QV_FORMAT_GREY : QV_FORMAT_RGB, mode.palette, mode.dither), expected)
          << name << " " << mode.options;
    }
  }
}

// The formats hold the same colours; a wide stride leaves the bytes between rows alone.
TEST(PublicInterface, FormatsAndStridesAgree) {
  const std::vector<uint8_t> file = Sample("chelsea-odd-2.5.cod");
  const qv_info info = InfoOf(file);
  const std::vector<uint8_t> rgb = Decode(file, QV_FORMAT_RGB);
  const size_t pixels = info.width * info.height;
  ASSERT_EQ(rgb.size(), 3 * pixels);
  const std::vector<uint8_t> rgba = Decode(file, QV_FORMAT_RGBA), bgr = Decode(file, QV_FORMAT_BGR),
                             bgra = Decode(file, QV_FORMAT_BGRA), grey = Decode(file, QV_FORMAT_GREY);
  for (size_t n = 0; n < pixels; ++n) {
    const uint8_t r = rgb[3 * n], g = rgb[3 * n + 1], b = rgb[3 * n + 2];
    ASSERT_TRUE(rgba[4 * n] == r && rgba[4 * n + 1] == g && rgba[4 * n + 2] == b && rgba[4 * n + 3] == 255) << n;
    ASSERT_TRUE(bgr[3 * n] == b && bgr[3 * n + 1] == g && bgr[3 * n + 2] == r) << n;
    ASSERT_TRUE(bgra[4 * n] == b && bgra[4 * n + 1] == g && bgra[4 * n + 2] == r && bgra[4 * n + 3] == 255) << n;
    ASSERT_EQ(grey[n], uint8_t((299 * r + 587 * g + 114 * b + 500) / 1000)) << n;
  }

  qv_decoder* decoder = qv_decoder_new();
  const size_t stride = 3 * info.width + 7;
  std::vector<uint8_t> out(stride * info.height, 0xA5);
  ASSERT_EQ(qv_decode_into(decoder, file.data(), file.size(), QV_FORMAT_RGB, out.data(), stride,
                           stride * (info.height - 1) + 3 * info.width, nullptr),
            QV_OK);
  for (unsigned long r = 0; r < info.height; ++r) {
    ASSERT_EQ(std::memcmp(out.data() + r * stride, rgb.data() + r * 3 * info.width, 3 * info.width), 0) << r;
    if (r + 1 < info.height)
      for (size_t k = 3 * info.width; k < stride; ++k) ASSERT_EQ(out[r * stride + k], 0xA5) << r;
  }
  // A buffer a byte short, or a stride shorter than a row, is refused before anything is written.
  std::vector<uint8_t> small(stride * info.height, 0x5A);
  EXPECT_EQ(qv_decode_into(decoder, file.data(), file.size(), QV_FORMAT_RGB, small.data(), stride,
                           stride * (info.height - 1) + 3 * info.width - 1, nullptr),
            QV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qv_decode_into(decoder, file.data(), file.size(), QV_FORMAT_RGB, small.data(), 3 * info.width - 1,
                           small.size(), nullptr),
            QV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(small, std::vector<uint8_t>(small.size(), 0x5A));
  // Indices of a colour image only come with palette output.
  EXPECT_EQ(qv_decode_into(decoder, file.data(), file.size(), QV_FORMAT_INDEXED, out.data(), stride, out.size(), nullptr),
            QV_ERROR_INVALID_ARGUMENT);
  qv_decoder_free(decoder);
}

// Info from the first bytes: nothing known inside the fixed fields, the size once they are read,
// complete once the plane sections are inside the bytes given.
TEST(PublicInterface, InfoFromTheFirstBytes) {
  const std::vector<uint8_t> file = Sample("coffee-2.4.cod");
  const qv_info whole = InfoOf(file);
  EXPECT_EQ(whole.complete, 1);
  EXPECT_EQ(whole.colour, 1);
  EXPECT_EQ(whole.version_minor, 4);
  const struct {
    size_t bytes;
    qv_status status;
    int known;
  } prefixes[] = {{0, QV_ERROR_TRUNCATED, 0}, {7, QV_ERROR_TRUNCATED, 0}, {30, QV_ERROR_TRUNCATED, 0},
                  {40, QV_ERROR_TRUNCATED, 1}, {300, QV_ERROR_TRUNCATED, 1}, {file.size() - 1, QV_OK, 1}};
  for (const auto& p : prefixes) {
    qv_info info;
    EXPECT_EQ(qv_get_info(file.data(), p.bytes, &info), p.status) << p.bytes;
    EXPECT_EQ(info.known, p.known) << p.bytes;
    EXPECT_EQ(info.complete, p.status == QV_OK) << p.bytes;
    if (p.status != QV_OK) EXPECT_NE(info.reason, nullptr) << p.bytes;
    if (p.known) EXPECT_TRUE(info.width == whole.width && info.height == whole.height) << p.bytes;
  }
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0};
  qv_info info;
  EXPECT_EQ(qv_get_info(png.data(), png.size(), &info), QV_ERROR_NOT_COD);
}

struct Previews {
  std::vector<qv_preview> shapes;
  std::vector<std::vector<uint8_t>> pixels;
  int stopAt = -1;
};

int KeepPreview(void* user, const qv_preview* preview) {
  auto* previews = static_cast<Previews*>(user);
  previews->shapes.push_back(*preview);
  previews->pixels.emplace_back(preview->pixels, preview->pixels + preview->stride * preview->height);
  return preview->level == previews->stopAt;
}

// A reduced-size decode at 1/2^s is the preview of level levels - s, cropped to the picture (the
// padding lies above the picture's top row and right of its last column).
TEST(PublicInterface, ReducedSizesAreThePreviewsCropped) {
  for (const std::string& name : SampleNames()) {
    const std::vector<uint8_t> file = Sample(name);
    const qv_info info = InfoOf(file);
    const qv_format format = info.colour ? QV_FORMAT_RGB : QV_FORMAT_GREY;
    const size_t bytes = info.colour ? 3 : 1;
    Previews previews;
    qv_decoder* decoder = qv_decoder_new();
    qv_set_progress(decoder, KeepPreview, &previews);
    qv_image whole;
    ASSERT_EQ(qv_decode(decoder, file.data(), file.size(), format, &whole), QV_OK) << name;
    ASSERT_EQ(previews.shapes.size(), size_t(info.levels)) << name;
    EXPECT_EQ(std::vector<uint8_t>(whole.pixels, whole.pixels + whole.stride * whole.height), Decode(file, format))
        << name << ": previews change the picture";
    qv_image_free(decoder, &whole);
    for (int s = 1; s <= info.levels; ++s) {
      const qv_preview& preview = previews.shapes[size_t(info.levels - s)];
      ASSERT_EQ(preview.level, info.levels - s);
      ASSERT_EQ(preview.width, info.padded_width >> s);
      ASSERT_EQ(preview.height, info.padded_height >> s);
      const std::vector<uint8_t>& shown = previews.pixels[size_t(info.levels - s)];
      const std::vector<uint8_t> reduced = Decode(file, format, 0, 1, s);
      const unsigned long w = (info.width + (1ul << s) - 1) >> s, h = (info.height + (1ul << s) - 1) >> s;
      ASSERT_EQ(reduced.size(), w * h * bytes) << name << " 1/" << (1 << s);
      for (unsigned long r = 0; r < h; ++r)
        ASSERT_EQ(std::memcmp(reduced.data() + r * w * bytes, shown.data() + (preview.height - h + r) * preview.stride,
                              w * bytes),
                  0)
            << name << " 1/" << (1 << s) << " row " << r;
    }
    // Beyond the levels the smallest size is given.
    EXPECT_EQ(Decode(file, format, 0, 1, info.levels + 5), Decode(file, format, 0, 1, info.levels)) << name;
    qv_decoder_free(decoder);
  }
}

// The progress callback can stop the decode after any level; the decode then says so.
TEST(PublicInterface, ProgressCanStopTheDecode) {
  const std::vector<uint8_t> file = Sample("astronaut-2.5.cod");
  CountingAllocator counting;
  const qv_allocator allocator = counting.Interface();
  qv_decoder* decoder = qv_decoder_new_with_allocator(&allocator);
  Previews previews;
  previews.stopAt = 1;
  qv_set_progress(decoder, KeepPreview, &previews);
  qv_image image;
  EXPECT_EQ(qv_decode(decoder, file.data(), file.size(), QV_FORMAT_RGBA, &image), QV_ERROR_STOPPED);
  EXPECT_EQ(image.pixels, nullptr);
  EXPECT_EQ(previews.shapes.size(), 2u);
  EXPECT_NE(qv_decoder_message(decoder), nullptr);
  EXPECT_EQ(counting.live, 1) << "only the decoder is left";
  qv_decoder_free(decoder);
  EXPECT_EQ(counting.live, 0);
}

TEST(PublicInterface, VersionAndMessages) {
  EXPECT_EQ(qv_version(), unsigned(QV_VERSION_MAJOR << 16 | QV_VERSION_MINOR << 8 | QV_VERSION_PATCH));
  for (int s = QV_OK; s <= QV_ERROR_STOPPED; ++s) EXPECT_STRNE(qv_status_message(qv_status(s)), "unknown status") << s;
  EXPECT_EQ(qv_decode(nullptr, nullptr, 0, QV_FORMAT_RGB, nullptr), QV_ERROR_INVALID_ARGUMENT);
  qv_info info;
  EXPECT_EQ(qv_get_info(nullptr, 5, &info), QV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qv_get_info(nullptr, 0, nullptr), QV_ERROR_INVALID_ARGUMENT);
  qv_decoder* decoder = qv_decoder_new();
  qv_image image;
  const std::vector<uint8_t> file = Sample("page-grey-2.4.cod");
  EXPECT_EQ(qv_decode(decoder, file.data(), file.size(), qv_format(17), &image), QV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qv_decode(decoder, file.data(), file.size(), QV_FORMAT_INDEXED, &image), QV_OK) << "a grey image has its ramp";
  EXPECT_EQ(image.has_palette, 1);
  EXPECT_EQ(image.palette[3 * 200], 200);
  EXPECT_EQ(qv_decoder_message(decoder), nullptr);
  EXPECT_EQ(qv_decoder_truncated(decoder), 0);
  qv_image_free(decoder, &image);
  qv_decoder_free(decoder);
  qv_decoder_free(nullptr);
}

// A file cut inside its last plane still decodes, and the decoder says it was cut; whole files never.
// A cut before the last plane's section is refused as truncated.
TEST(PublicInterface, CutFilesAreTruncated) {
  for (const std::string& name : SampleNames()) {
    const std::vector<uint8_t> file = Sample(name);
    qv_decoder* decoder = qv_decoder_new();
    qv_image image;
    ASSERT_EQ(qv_decode(decoder, file.data(), file.size(), QV_FORMAT_BGR, &image), QV_OK);
    EXPECT_EQ(qv_decoder_truncated(decoder), 0) << name;
    qv_image_free(decoder, &image);
    for (size_t cut : {size_t(1), size_t(64), size_t(1000)}) {
      const qv_status status = qv_decode(decoder, file.data(), file.size() - cut, QV_FORMAT_BGR, &image);
      if (status == QV_OK) {
        EXPECT_EQ(qv_decoder_truncated(decoder), 1) << name << " cut by " << cut;
      } else {
        EXPECT_EQ(status, QV_ERROR_TRUNCATED) << name << " cut by " << cut << ": a cut before a plane's section";
      }
      qv_image_free(decoder, &image);
    }
    qv_decoder_free(decoder);
  }
}

}  // namespace
