// Allocation failures: the 1st, 2nd, ... global allocation of one decode made to fail in turn, for
// grey and colour, plain and palette output, incremental order on and off.
#include "platform/headless/test_hooks.h"
#include <ostream>

#include "tests/hostile/hostile_decode.h"

namespace {

struct Sweep {
  const char* name;
  uint16_t colourType;
  DecodeOptions options;
};

std::ostream& operator<<(std::ostream& out, const Sweep& row) { return out << row.name; }

const Sweep kSweeps[] = {
    {"grey_plain", 61, {0, 0, 0}},          {"grey_incremental", 61, {0, 0, 1}},
    {"grey_palette", 61, {1, 1, 0}},        {"grey_palette_incremental", 61, {1, 1, 1}},
    {"colour_plain", 62, {0, 0, 0}},        {"colour_incremental", 62, {0, 0, 1}},
    {"colour_palette", 62, {1, 1, 0}},      {"colour_palette_incremental", 62, {1, 1, 1}},
    {"colour_palette_no_dither", 62, {1, 0, 1}},
};

class AllocationFailureTest : public testing::TestWithParam<Sweep> {};

// Every run ends with result 1 and a reason, or with the image itself; no block is ever left.
TEST_P(AllocationFailureTest, EveryAllocationFailsInTurn) {
  const Sweep& sweep = GetParam();
  const std::vector<uint8_t> file = BuildCod(VariedSpec(4, sweep.colourType, 19, 14, 3, 9));
  HeadlessFailGlobalAllocAfter(-1);
  const Outcome reference = DecodeHostile(file, sweep.options);
  ASSERT_EQ(reference.result, 0) << reference.reason;
  long failing = 0;
  for (;; ++failing) {
    ASSERT_LT(failing, 100000) << "the decode never completes";
    HeadlessFailGlobalAllocAfter(failing);
    const size_t before = HeadlessGlobalAllocCount();
    const Outcome attempt = DecodeHostile(file, sweep.options);
    const size_t made = HeadlessGlobalAllocCount() - before;
    HeadlessFailGlobalAllocAfter(-1);
    if (HasFailure()) FAIL() << "allocation " << failing << " failed";
    if (size_t(failing) >= made) {
      // The decode made fewer allocations than the countdown: it ran to its end untouched.
      EXPECT_EQ(attempt.result, 0);
      EXPECT_EQ(attempt.dib, reference.dib);
      break;
    }
    if (attempt.result == 0) {
      EXPECT_EQ(attempt.dib, reference.dib) << "allocation " << failing << " failed, yet a different image came out";
    } else {
      EXPECT_FALSE(attempt.reason.empty());
    }
  }
  EXPECT_GT(failing, 2) << "a decode allocates its planes and working buffers";
}

INSTANTIATE_TEST_SUITE_P(Decodes, AllocationFailureTest, testing::ValuesIn(kSweeps),
                         [](const testing::TestParamInfo<Sweep>& info) { return std::string(info.param.name); });

}  // namespace
