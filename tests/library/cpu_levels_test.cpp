// Every CPU level the dispatch can be lowered to decodes every sample to the same bytes: the plain
// kernels, SSE2, SSSE3 and AVX2 ones, the coefficient walk with and without LZCNT.
#include <gtest/gtest.h>

#include "tests/library/library_test_support.h"

namespace {

TEST(CpuLevels, EveryLevelDecodesEverySampleAlike) {
  for (const std::string& name : SampleNames()) {
    const std::vector<uint8_t> file = Sample(name);
    qv_info info;
    ASSERT_EQ(qv_get_info(file.data(), file.size(), &info), QV_OK);
    for (const char* options : {"", "--palette", "--palette --no-dither"}) {
      const std::vector<uint8_t> fastest = CodDecodePixels(file, options, !info.colour);
      ASSERT_FALSE(fastest.empty()) << name;
      for (const char* level : {"plain", "sse2", "ssse3", "avx2", "lzcnt"})
        EXPECT_EQ(CodDecodePixels(file, options, !info.colour, std::string("QUORVANE_CPU=") + level), fastest)
            << name << " " << options << " at " << level;
    }
  }
}

}  // namespace
