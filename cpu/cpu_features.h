// The one place that reads what the processor can do. Every fast kernel (row kernels, colour
// conversion, the inverse colour map's candidate search and fill, the LZCNT coefficient walk) is
// chosen by this mask. QUORVANE_CPU=plain|sse2|ssse3|avx2 in the environment lowers it (never
// raises it), so tests, fuzzers and benchmarks can force the plain paths.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvane {

// x86 processors: CPUID, and kernels compiled for more than the build's own target through target
// attributes (AVX2, LZCNT, SSSE3). Elsewhere (WebAssembly SIMD128 through the x86 intrinsic headers)
// a kernel exists only when the whole build targets its instructions.
#if defined(__x86_64__) || defined(__i386__)
#define QUORVANE_X86 1
#define QUORVANE_TARGET_SSSE3 __attribute__((target("ssse3")))
#else
#define QUORVANE_TARGET_SSSE3
#endif
#if defined(__SSE2__) && (defined(QUORVANE_X86) || defined(__SSSE3__))
#define QUORVANE_SSSE3_KERNELS 1
#endif
#if defined(__SSE2__) && defined(QUORVANE_X86)
#define QUORVANE_AVX2_KERNELS 1
#endif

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

}  // namespace quorvane
