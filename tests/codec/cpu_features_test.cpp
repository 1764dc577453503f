// QUORVANE_CPU only ever lowers what the processor has; the levels a harness runs are plain first.
#include <gtest/gtest.h>

#include "cpu/cpu_features.h"

using namespace quorvane;

namespace {

TEST(CpuFeatures, SettingsLowerTheMask) {
  const uint32_t all = kCpuSse2 | kCpuSsse3 | kCpuAvx2 | kCpuLzcnt | kCpuBmi2;
  const struct {
    const char* setting;
    uint32_t detected, expected;
  } cases[] = {
      {nullptr, all, all},          {"", all, all},
      {"plain", all, 0},            {"sse2", all, kCpuSse2},
      {"ssse3", all, kCpuSse2 | kCpuSsse3}, {"avx2", all, kCpuSse2 | kCpuSsse3 | kCpuAvx2},
      {"lzcnt", all, all & ~kCpuBmi2}, {"bmi2", all, all},
      {"avx2", kCpuSse2, kCpuSse2}, {"ssse3", kCpuSse2, kCpuSse2},
      {"bmi2", kCpuSse2 | kCpuLzcnt, kCpuSse2 | kCpuLzcnt},
      {"unknown", all, all},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LowerCpuFeatures(c.detected, c.setting), c.expected) << (c.setting ? c.setting : "(none)");
  const std::vector<CpuLevel> levels = CpuLevels();
  ASSERT_FALSE(levels.empty());
  EXPECT_STREQ(levels.front().name, "plain");
  EXPECT_EQ(levels.front().mask, 0u);
  for (const CpuLevel& level : levels) EXPECT_EQ(level.mask & ~CpuFeatures(), 0u) << level.name;
  for (size_t k = 1; k < levels.size(); ++k) EXPECT_NE(levels[k].mask, levels[k - 1].mask) << levels[k].name;
}

// Within the process the mask is lowered and given back, never raised past what is allowed.
TEST(CpuFeatures, TheMaskIsSetWithinTheProcess) {
  const uint32_t allowed = AllowedCpuFeatures();
  EXPECT_EQ(SetCpuFeatureMask(0), allowed);
  EXPECT_EQ(CpuFeatures(), 0u);
  SetCpuFeatureMask(kCpuSse2 | kCpuLzcnt);
  EXPECT_EQ(CpuFeatures(), allowed & (kCpuSse2 | kCpuLzcnt));
  SetCpuFeatureMask(~0u);
  EXPECT_EQ(CpuFeatures(), allowed);
}

}  // namespace
