// One dispatch table per subsystem, filled from the CPU mask: each subsystem lists its tables
// fastest first, each with the features it needs, the last the plain references needing none, and
// answers the first whose needs the mask has. Chosen at each use (a few compares against the
// current mask), so that SetCpuFeatureMask takes effect at once; the kernel harness
// (tests/kernels/kernel_harness.cpp) runs every table of every subsystem at every level against
// the plain one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane {

template <typename Table>
struct KernelLevel {
  uint32_t needs;  // CpuFeature bits
  const Table* table;
};

template <typename Table, size_t N>
constexpr const Table& ChooseKernels(const KernelLevel<Table> (&levels)[N], uint32_t cpuMask) {
  for (size_t k = 0; k + 1 < N; ++k)
    if ((levels[k].needs & ~cpuMask) == 0) return *levels[k].table;
  return *levels[N - 1].table;
}

}  // namespace quorvane
