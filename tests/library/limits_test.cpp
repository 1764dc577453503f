// Limits are checked from the header before anything large is allocated; every allocation failure
// is a clean failure that leaves nothing allocated.
#include <gtest/gtest.h>

#include "tests/library/library_test_support.h"

namespace {

// A sample whose header declares another size: the sections stay where they were.
std::vector<uint8_t> WithSize(std::vector<uint8_t> file, int width, int height) {
  file[16] = uint8_t(width), file[17] = uint8_t(width >> 8);
  file[18] = uint8_t(height), file[19] = uint8_t(height >> 8);
  return file;
}

TEST(Limits, LargeHeadersAreRefusedBeforeTheirPlanesAreAllocated) {
  const std::vector<uint8_t> grey = Sample("camera-grey-2.5.cod"), colour = Sample("coffee-2.4.cod");
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    size_t maxPixels, maxMemory;
  } cases[] = {
      {"largest colour header, default limits", WithSize(colour, 32767, 32767), 0, 0},
      {"largest grey header, default limits", WithSize(grey, 32767, 21845), 0, 0},
      {"a sample above a pixel limit", grey, 512 * 512 - 1, 0},
      {"a sample above a memory limit", colour, 0, 1 << 20},
  };
  for (const auto& c : cases) {
    CountingAllocator counting;
    const qv_allocator allocator = counting.Interface();
    qv_decoder* decoder = qv_decoder_new_with_allocator(&allocator);
    qv_set_limits(decoder, c.maxPixels, c.maxMemory);
    ASSERT_EQ(counting.allocations, 1) << "the decoder itself";
    qv_image image;
    EXPECT_EQ(qv_decode(decoder, c.file.data(), c.file.size(), QV_FORMAT_RGB, &image), QV_ERROR_LIMIT) << c.name;
    EXPECT_EQ(counting.allocations, 1) << c.name << ": something was allocated before the refusal";
    EXPECT_NE(qv_decoder_message(decoder), nullptr) << c.name;
    qv_decoder_free(decoder);
    EXPECT_EQ(counting.live, 0) << c.name;
  }
  // Raised limits let the same sample through.
  qv_decoder* decoder = qv_decoder_new();
  qv_set_limits(decoder, 512 * 512, 64 << 20);
  qv_image image;
  EXPECT_EQ(qv_decode(decoder, grey.data(), grey.size(), QV_FORMAT_GREY, &image), QV_OK);
  qv_image_free(decoder, &image);
  qv_decoder_free(decoder);
}

// The defaults are the module's budget: 64 Mi padded samples a plane and 512 MiB at the decode's
// peak (palette output and progress callbacks counted). The pictures beyond it are refused before
// anything is allocated; the largest inside it get past the limits, here to an allocator that
// refuses their first block. qv_set_limits moves the edge either way.
TEST(Limits, DefaultsAreTheModulesBudget) {
  const std::vector<uint8_t> grey = Sample("camera-grey-2.5.cod"), colour = Sample("coffee-2.4.cod");
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    size_t maxPixels, maxMemory;
    qv_status expected;
  } cases[] = {
      {"8000 x 6000 colour", WithSize(colour, 8000, 6000), 0, 0, QV_ERROR_OUT_OF_MEMORY},
      {"64 Mi grey samples", WithSize(grey, 8192, 8192), 0, 0, QV_ERROR_OUT_OF_MEMORY},
      {"one grey row more", WithSize(grey, 8192, 8193), 0, 0, QV_ERROR_LIMIT},
      {"7240 x 7240 colour: beyond the memory budget", WithSize(colour, 7240, 7240), 0, 0, QV_ERROR_LIMIT},
      {"32767 x 21845 colour", WithSize(colour, 32767, 21845), 0, 0, QV_ERROR_LIMIT},
      {"32767 x 21845 colour, limits raised", WithSize(colour, 32767, 21845), size_t(1) << 30, ~size_t(0),
       QV_ERROR_OUT_OF_MEMORY},
      {"8000 x 6000 colour, memory limit lowered", WithSize(colour, 8000, 6000), 0, size_t(256) << 20, QV_ERROR_LIMIT},
  };
  for (const auto& c : cases) {
    CountingAllocator counting;
    counting.failFrom = 2;  // the decoder itself is the first
    const qv_allocator allocator = counting.Interface();
    qv_decoder* decoder = qv_decoder_new_with_allocator(&allocator);
    ASSERT_NE(decoder, nullptr);
    qv_set_limits(decoder, c.maxPixels, c.maxMemory);
    qv_set_palette(decoder, 1, 1);
    qv_set_progress(decoder, [](void*, const qv_preview*) { return 0; }, nullptr);
    qv_image image;
    EXPECT_EQ(qv_decode(decoder, c.file.data(), c.file.size(), QV_FORMAT_RGB, &image), c.expected) << c.name;
    if (c.expected == QV_ERROR_LIMIT) EXPECT_EQ(counting.allocations, 1) << c.name << ": allocated before the refusal";
    qv_decoder_free(decoder);
    EXPECT_EQ(counting.live, 0) << c.name;
  }
}

// Every allocation of a decode fails in turn: each failure is QV_ERROR_OUT_OF_MEMORY with nothing
// left but the decoder, until there are enough allocations for the decode to succeed.
TEST(Limits, EveryAllocationFailsInTurn) {
  for (const char* name : {"chelsea-odd-2.5.cod", "page-grey-2.4.cod"}) {
    const std::vector<uint8_t> file = Sample(name);
    for (int palette = 0; palette <= 1; ++palette) {
      ExpectEveryAllocationFailureIsClean(file, palette, 1, Decode(file, QV_FORMAT_RGB, palette), name);
    }
  }
}

}  // namespace
