// The process-wide saturating byte table of the pixel output, built by the compiler: no decode can
// run before it exists, and threads only ever read it.
#include "reconstruct/reconstruct.h"

namespace quorvane {

namespace {
constexpr std::array<uint8_t, 2048> MakeSampleClampTable() {
  std::array<uint8_t, 2048> table{};
  for (int k = 0; k < 2048; ++k) table[size_t(k)] = uint8_t(k < 1024 ? 0 : k <= 1279 ? k - 1024 : 255);
  return table;
}
}  // namespace

const std::array<uint8_t, 2048> SampleClampTable = MakeSampleClampTable();

// The module's initialisation still names this step; the table is complete before any code runs.
void BuildSampleClampTable() {}

}  // namespace quorvane
