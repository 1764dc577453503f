// The one place that reads what the processor can do. Every fast kernel (row kernels, colour
// conversion, the inverse colour map's candidate search and fill, the LZCNT coefficient walk) is
// chosen by this mask. QUORVANE_CPU=plain|sse2|ssse3|avx2 in the environment lowers it (never
// raises it), so tests, fuzzers and benchmarks can force the plain paths.
#pragma once

#include <cstdint>
#include <vector>

enum CpuFeature : uint32_t {
  kCpuSse2 = 1u << 0,
  kCpuSsse3 = 1u << 1,
  kCpuAvx2 = 1u << 2,
  kCpuLzcnt = 1u << 3,
  kCpuBmi2 = 1u << 4,
};

// The features this process may use: read once, then lowered by QUORVANE_CPU.
uint32_t CpuFeatures();
// What the processor has, before QUORVANE_CPU.
uint32_t DetectedCpuFeatures();
// The mask a QUORVANE_CPU value allows out of `detected`; an unknown value leaves it unchanged.
uint32_t LowerCpuFeatures(uint32_t detected, const char* setting);

// One mask per level the processor has, plain first: what a harness runs every kernel under.
struct CpuLevel {
  const char* name;  // plain, sse2, ssse3, avx2
  uint32_t mask;
};
std::vector<CpuLevel> CpuLevels();
