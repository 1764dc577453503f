// Samples, `cod decode` and a counting allocator for the public interface's tests.
#include "tests/library/library_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {
const std::filesystem::path kSamples = std::filesystem::path(QUORVANE_SOURCE_DIR) / "samples";

void* Allocate(void* opaque, size_t bytes) {
  auto* a = static_cast<CountingAllocator*>(opaque);
  if (a->failFrom >= 0 && a->allocations >= a->failFrom) return nullptr;
  ++a->allocations;
  ++a->live;
  a->liveBytes += bytes;
  a->peakBytes = std::max(a->peakBytes, a->liveBytes);
  return std::malloc(bytes);
}

void Release(void* opaque, void* block, size_t bytes) {
  auto* a = static_cast<CountingAllocator*>(opaque);
  --a->live;
  a->liveBytes -= bytes;
  std::free(block);
}
}  // namespace

qv_allocator CountingAllocator::Interface() { return {Allocate, Release, this, {}}; }

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> SampleNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(kSamples))
    if (entry.path().extension() == ".cod") names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<uint8_t> Sample(const std::string& name) { return ReadBytes((kSamples / name).string()); }

std::vector<uint8_t> CodDecodePixels(const std::vector<uint8_t>& file, const std::string& options, bool grey,
                                     const std::string& environment) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("qv-library-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                     "-" + std::to_string(std::rand()));
  std::filesystem::create_directories(dir);
  const std::string input = (dir / "in.cod").string(), output = (dir / (grey ? "out.pgm" : "out.ppm")).string();
  {
    std::ofstream out(input, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }
  const std::string command = environment + " " + std::string(COD_TOOL_PATH) + " decode '" + input + "' -o '" + output + "' " + options;
  std::vector<uint8_t> pixels;
  if (std::system(command.c_str()) == 0) {
    const std::vector<uint8_t> pnm = ReadBytes(output);
    // P5/P6, width, height, maxval, each followed by one whitespace byte.
    size_t at = 0;
    for (int field = 0; field < 4 && at < pnm.size(); ++field) {
      while (at < pnm.size() && !std::isspace(pnm[at])) ++at;
      ++at;
    }
    pixels.assign(pnm.begin() + std::ptrdiff_t(std::min(at, pnm.size())), pnm.end());
  }
  std::filesystem::remove_all(dir);
  return pixels;
}

std::vector<uint8_t> Decode(const std::vector<uint8_t>& file, qv_format format, int palette, int dither, int scale) {
  qv_decoder* decoder = qv_decoder_new();
  qv_set_palette(decoder, palette, dither);
  qv_set_scale(decoder, scale);
  qv_image image;
  std::vector<uint8_t> pixels;
  if (qv_decode(decoder, file.data(), file.size(), format, &image) == QV_OK)
    pixels.assign(image.pixels, image.pixels + image.stride * image.height);
  qv_image_free(decoder, &image);
  qv_decoder_free(decoder);
  return pixels;
}

void ExpectEveryAllocationFailureIsClean(const std::vector<uint8_t>& file, int palette, int threads,
                                         const std::vector<uint8_t>& expected, const std::string& name) {
  bool succeeded = false;
  for (long n = 1; n < 200 && !succeeded; ++n) {
    CountingAllocator counting;
    const qv_allocator allocator = counting.Interface();
    qv_decoder* decoder = qv_decoder_new_with_allocator(&allocator);
    qv_set_palette(decoder, palette, 1);
    qv_set_threads(decoder, threads);
    counting.failFrom = n;
    qv_image image;
    const qv_status status = qv_decode(decoder, file.data(), file.size(), QV_FORMAT_RGB, &image);
    if (status == QV_OK) {
      succeeded = true;
      EXPECT_EQ(std::vector<uint8_t>(image.pixels, image.pixels + image.stride * image.height), expected) << name;
      qv_image_free(decoder, &image);
    } else {
      EXPECT_EQ(status, QV_ERROR_OUT_OF_MEMORY) << name << " allocation " << n;
      EXPECT_EQ(image.pixels, nullptr);
      EXPECT_EQ(counting.live, 1) << name << " allocation " << n << ": a block was left behind";
    }
    qv_decoder_free(decoder);
    EXPECT_EQ(counting.live, 0) << name << " allocation " << n;
  }
  EXPECT_TRUE(succeeded) << name;
}

