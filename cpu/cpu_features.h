// The one place that reads what the processor can do. Every fast kernel is chosen by this mask,
// through one dispatch table per subsystem that is filled from it (cpu/kernel_dispatch.h): row
// filters, colour conversion, colour mapping and candidate search, coefficient walk.
// QUORVANE_CPU=plain|sse2|ssse3|avx2|lzcnt|bmi2 in the environment lowers it (never raises it), and
// so does SetCpuFeatureMask within the process, so that tests, the kernel harness, fuzzers and
// benchmarks can run every level.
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

// The features this process may use now: what the processor has, lowered by QUORVANE_CPU and by
// SetCpuFeatureMask. Cheap (one relaxed load): kernel tables are chosen from it at each use.
uint32_t CpuFeatures();
// Allows only the features of mask from now on (~0u: all that QUORVANE_CPU allows), as
// dav1d_set_cpu_flags_mask does; for tests and harnesses, between decodes. Returns the mask before.
uint32_t SetCpuFeatureMask(uint32_t mask);
// What the processor has, lowered by QUORVANE_CPU only.
uint32_t AllowedCpuFeatures();
// What the processor has, before QUORVANE_CPU.
uint32_t DetectedCpuFeatures();
// The mask a QUORVANE_CPU value allows out of `detected`; an unknown value leaves it unchanged.
// The levels are cumulative: sse2, then ssse3, avx2, lzcnt (the coefficient walk's leading-zero
// count) and bmi2 (its shifts).
uint32_t LowerCpuFeatures(uint32_t detected, const char* setting);

// One mask per level the processor has (out of AllowedCpuFeatures), plain first: what a harness
// runs every kernel under.
struct CpuLevel {
  const char* name;  // plain, sse2, ssse3, avx2, lzcnt, bmi2
  uint32_t mask;
};
std::vector<CpuLevel> CpuLevels();

}  // namespace quorvane
