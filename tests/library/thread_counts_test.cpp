// Every thread count gives the same bytes: every sample and hand-built fixture, decoded through the
// interface on 1, 2, 3 and 8 threads, in true colour and on a palette with and without dithering,
// gives the DIB whose checksum the golden manifest records for the module's decoder; and so under
// every CPU level the dispatch can be lowered to (the test program run again with QUORVANE_CPU).
// The module's 8-bit rows end in whatever the 24-bit rows left in their padding, which the
// interface does not give; there the one-thread decode of the same process is the reference.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/library/library_test_support.h"
#include "tests/support/golden_manifest.h"

namespace {

const std::filesystem::path kSource = QUORVANE_SOURCE_DIR;

std::vector<GoldenEntry> Manifest() { return ReadGoldenManifest((kSource / "tests/codec/golden/manifest.txt").string()); }

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) { return ::Fnv1a(bytes.data(), bytes.size()); }

void Put(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(uint8_t(value >> (8 * k)));
}

// The packed DIB the module's decoder lays out, rebuilt from the interface's output: the 40-byte
// header, the colour table of an 8-bit picture, rows bottom-up padded to 4 bytes. Bgr rows are the
// module's bytes as they are.
std::vector<uint8_t> DibOf(const qv_image& image) {
  const bool indexed = image.format == QV_FORMAT_INDEXED;
  std::vector<uint8_t> dib;
  Put(dib, 40, 4);
  Put(dib, uint32_t(image.width), 4);
  Put(dib, uint32_t(image.height), 4);
  Put(dib, 1, 2);
  Put(dib, indexed ? 8 : 24, 2);
  for (int k = 0; k < 6; ++k) Put(dib, 0, 4);
  if (indexed)
    for (int n = 0; n < 256; ++n) {
      dib.push_back(image.palette[3 * n + 2]);
      dib.push_back(image.palette[3 * n + 1]);
      dib.push_back(image.palette[3 * n]);
      dib.push_back(0);
    }
  const size_t rowBytes = image.width * (indexed ? 1 : 3);
  for (unsigned long r = image.height; r-- > 0;) {
    const uint8_t* row = image.pixels + r * image.stride;
    dib.insert(dib.end(), row, row + rowBytes);
    dib.resize(dib.size() + (4 - rowBytes % 4) % 4, 0);
  }
  return dib;
}

TEST(Threads, EveryCountGivesTheRecordedDibs) {
  const std::vector<GoldenEntry> entries = Manifest();
  ASSERT_FALSE(entries.empty());
  qv_decoder* reused = qv_decoder_new();  // one decoder through every count, and one per decode
  for (const GoldenEntry& e : entries) {
    const std::vector<uint8_t> file = ReadBytes((kSource / e.path).string());
    ASSERT_FALSE(file.empty()) << e.path;
    qv_info info;
    ASSERT_EQ(qv_get_info(file.data(), file.size(), &info), QV_OK) << e.path;
    const bool palette = e.mode != "truecolour";
    const qv_format format = palette || !info.colour ? QV_FORMAT_INDEXED : QV_FORMAT_BGR;
    const bool padded = format == QV_FORMAT_INDEXED && info.colour && info.width % 4 != 0;
    uint64_t oneThread = 0;
    for (int threads : {1, 2, 3, 8}) {
      for (qv_decoder* decoder : {reused, qv_decoder_new()}) {
        qv_set_threads(decoder, threads);
        qv_set_palette(decoder, palette ? 1 : 0, e.mode == "palette" ? 1 : 0);
        qv_image image;
        ASSERT_EQ(qv_decode(decoder, file.data(), file.size(), format, &image), QV_OK) << e.path;
        const uint64_t dib = Fnv1a(DibOf(image));
        if (threads == 1 && !oneThread) oneThread = dib;
        EXPECT_EQ(dib, padded ? oneThread : e.dibChecksum) << e.path << " " << e.mode << " on " << threads << " threads";
        if (format == QV_FORMAT_BGR) {
          // RGB rows are written straight too, in the other byte order.
          qv_image rgb;
          ASSERT_EQ(qv_decode(decoder, file.data(), file.size(), QV_FORMAT_RGB, &rgb), QV_OK);
          bool mirrored = true;
          for (size_t k = 0; k + 2 < image.stride * image.height && mirrored; k += 3)
            mirrored = rgb.pixels[k] == image.pixels[k + 2] && rgb.pixels[k + 1] == image.pixels[k + 1] &&
                       rgb.pixels[k + 2] == image.pixels[k];
          EXPECT_TRUE(mirrored) << e.path << " on " << threads << " threads";
          qv_image_free(decoder, &rgb);
        }
        qv_image_free(decoder, &image);
        if (decoder != reused) qv_decoder_free(decoder);
      }
    }
  }
  qv_decoder_free(reused);
}

// Reduced sizes and the progress callback's previews are the same on every thread count too.
int HashPreview(void* user, const qv_preview* preview) {
  auto* hash = static_cast<uint64_t*>(user);
  for (unsigned long r = 0; r < preview->height; ++r)
    for (unsigned long k = 0; k < preview->width * 3; ++k) *hash = (*hash ^ preview->pixels[r * preview->stride + k]) * 0x100000001b3ull;
  return 0;
}

TEST(Threads, ReducedSizesAndPreviewsAreTheSameOnEveryCount) {
  for (const std::string& name : SampleNames()) {
    const std::vector<uint8_t> file = Sample(name);
    qv_info info;
    ASSERT_EQ(qv_get_info(file.data(), file.size(), &info), QV_OK);
    for (int scale = 0; scale <= info.levels; ++scale) {
      for (int previews = 0; previews < 2; ++previews) {
        std::vector<uint8_t> first;
        uint64_t firstHash = 0;
        for (int threads : {1, 3, 8}) {
          qv_decoder* decoder = qv_decoder_new();
          qv_set_threads(decoder, threads);
          qv_set_scale(decoder, scale);
          uint64_t hash = 0xcbf29ce484222325ull;
          if (previews) qv_set_progress(decoder, HashPreview, &hash);
          qv_image image;
          ASSERT_EQ(qv_decode(decoder, file.data(), file.size(), QV_FORMAT_RGB, &image), QV_OK) << name;
          const std::vector<uint8_t> pixels(image.pixels, image.pixels + image.stride * image.height);
          if (threads == 1) {
            first = pixels;
            firstHash = hash;
          }
          EXPECT_EQ(pixels, first) << name << " at scale " << scale << " on " << threads << " threads";
          EXPECT_EQ(hash, firstHash) << name << " previews at scale " << scale << " on " << threads << " threads";
          qv_image_free(decoder, &image);
          qv_decoder_free(decoder);
        }
      }
    }
  }
}

// Rows written straight into the caller's buffer and rows converted from the pipeline's alike: the
// pixels of the packed decode at any stride, on one and on three threads, and nothing between rows.
TEST(Threads, RowsAtTheCallersStrideLeaveTheGapsAlone) {
  for (const std::string& name : SampleNames()) {
    const std::vector<uint8_t> file = Sample(name);
    qv_info info;
    ASSERT_EQ(qv_get_info(file.data(), file.size(), &info), QV_OK);
    const struct {
      qv_format format;
      size_t bytes;
    } formats[] = {{QV_FORMAT_RGB, 3}, {QV_FORMAT_BGR, 3}, {QV_FORMAT_RGBA, 4}, {QV_FORMAT_GREY, 1}};
    for (const auto& f : formats) {
      const std::vector<uint8_t> packed = Decode(file, f.format);
      ASSERT_FALSE(packed.empty()) << name;
      const size_t row = info.width * f.bytes, stride = row + 7;
      for (int threads : {1, 3}) {
        qv_decoder* decoder = qv_decoder_new();
        qv_set_threads(decoder, threads);
        std::vector<uint8_t> out(stride * info.height, 0xAA);
        ASSERT_EQ(qv_decode_into(decoder, file.data(), file.size(), f.format, out.data(), stride, out.size(), nullptr),
                  QV_OK);
        bool same = true;
        for (unsigned long r = 0; r < info.height && same; ++r) {
          same = std::memcmp(out.data() + r * stride, packed.data() + r * row, row) == 0;
          for (size_t k = row; k < stride && same; ++k) same = out[r * stride + k] == 0xAA;
        }
        EXPECT_TRUE(same) << name << " format " << f.format << " on " << threads << " threads";
        qv_decoder_free(decoder);
      }
    }
  }
}

// With threads, allocations come from the workers too, in no fixed order: whichever fails, the
// decode fails with nothing left behind, or gives the pixels of a decode on one thread.
TEST(Threads, AllocationFailuresLeaveNothingBehind) {
  for (const std::string& name : {std::string("astronaut-2.5.cod"), std::string("color-restart-2.5.cod")}) {
    const std::vector<uint8_t> file = Sample(name);
    ExpectEveryAllocationFailureIsClean(file, 0, 3, Decode(file, QV_FORMAT_RGB), name);
  }
}

// A cut file decodes alike on every count too, with the same truncation note: plane y's streams
// are then decoded ahead of the walk on threads of their own, further than the walk takes them.
TEST(Threads, CutFilesDecodeAlikeWithTheSameTruncationNote) {
  for (const std::string& name : {std::string("color-restart-2.5.cod"), std::string("astronaut-2.5.cod"),
                                  std::string("camera-grey-2.5.cod"), std::string("chelsea-odd-2.5.cod")}) {
    const std::vector<uint8_t> whole = Sample(name);
    std::vector<qv_decoder*> decoders;
    for (int threads : {1, 2, 3, 4}) {
      decoders.push_back(qv_decoder_new());
      qv_set_threads(decoders.back(), threads);
    }
    for (size_t size = whole.size() / 8; size <= whole.size(); size += 1 + whole.size() / 61) {
      const std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(size));
      std::vector<uint8_t> first;
      qv_status firstStatus = QV_OK;
      int firstTruncated = 0;
      for (size_t k = 0; k < decoders.size(); ++k) {
        qv_image image;
        const qv_status status = qv_decode(decoders[k], cut.data(), cut.size(), QV_FORMAT_RGB, &image);
        std::vector<uint8_t> pixels;
        if (status == QV_OK) {
          pixels.assign(image.pixels, image.pixels + image.stride * image.height);
          qv_image_free(decoders[k], &image);
        }
        const int truncated = status == QV_OK ? qv_decoder_truncated(decoders[k]) : 0;
        if (k == 0) {
          first = pixels;
          firstStatus = status;
          firstTruncated = truncated;
          continue;
        }
        EXPECT_EQ(status, firstStatus) << name << " cut at " << size << " on " << k + 1 << " threads";
        EXPECT_EQ(truncated, firstTruncated) << name << " cut at " << size << " on " << k + 1 << " threads";
        EXPECT_TRUE(pixels == first) << name << " cut at " << size << " on " << k + 1 << " threads";
      }
    }
    for (qv_decoder* decoder : decoders) qv_decoder_free(decoder);
  }
}

#if defined(__linux__)
TEST(CpuLevels, EveryLevelGivesTheRecordedDibsOnEveryThreadCount) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const char* level : {"plain", "sse2", "ssse3", "avx2", "lzcnt"}) {
    const std::string command = std::string("QUORVANE_CPU=") + level + " '" + self +
                                "' --gtest_filter=Threads.EveryCountGivesTheRecordedDibs >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "at " << level;
  }
}
#endif

}  // namespace
