// CPU feature mask: CPUID where the compiler can read it, SSE2 and SSSE3 on WebAssembly SIMD128
// builds, nothing elsewhere (plain kernels only).
#include "cpu/cpu_features.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__GNUC__) && defined(QUORVANE_X86)
#include <cpuid.h>
#define QUORVANE_CPUID 1
#endif

namespace quorvane {

uint32_t DetectedCpuFeatures() {
  uint32_t mask = 0;
#if defined(QUORVANE_CPUID)
  unsigned eax, ebx, ecx, edx;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    if (edx & (1u << 26)) mask |= kCpuSse2;
    if (ecx & (1u << 9)) mask |= kCpuSsse3;
    // AVX2 needs the operating system to save the upper register halves (OSXSAVE and XCR0).
    const bool osSavesYmm = (ecx & (1u << 27)) != 0 && (ecx & (1u << 28)) != 0;
    if (osSavesYmm) {
      unsigned xcrLow, xcrHigh;
      __asm__ volatile("xgetbv" : "=a"(xcrLow), "=d"(xcrHigh) : "c"(0));
      if ((xcrLow & 6u) == 6u && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
        if (ebx & (1u << 5)) mask |= kCpuAvx2;
      }
    }
  }
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & (1u << 8))) mask |= kCpuBmi2;
  // CPUID 0x80000001, ECX bit 5 (ABM / LZCNT); not every compiler's feature test knows the name.
  if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 5))) mask |= kCpuLzcnt;
#elif defined(__wasm_simd128__)
  // A SIMD128 build runs only where the engine validated SIMD128; the SSE2 and SSSE3 kernels are
  // compiled to it.
  mask = kCpuSse2 | kCpuSsse3;
#endif
  return mask;
}

namespace {
// Cumulative levels, lowest first.
constexpr struct {
  const char* name;
  uint32_t mask;
} kLevels[] = {
    {"plain", 0},
    {"sse2", kCpuSse2},
    {"ssse3", kCpuSse2 | kCpuSsse3},
    {"avx2", kCpuSse2 | kCpuSsse3 | kCpuAvx2},
    {"lzcnt", kCpuSse2 | kCpuSsse3 | kCpuAvx2 | kCpuLzcnt},
    {"bmi2", kCpuSse2 | kCpuSsse3 | kCpuAvx2 | kCpuLzcnt | kCpuBmi2},
};

std::atomic<uint32_t> requestedMask{~0u};
}  // namespace

uint32_t LowerCpuFeatures(uint32_t detected, const char* setting) {
  if (!setting || !*setting) return detected;
  for (const auto& level : kLevels)
    if (std::strcmp(setting, level.name) == 0) return detected & level.mask;
  return detected;
}

uint32_t AllowedCpuFeatures() {
  static const uint32_t mask = LowerCpuFeatures(DetectedCpuFeatures(), std::getenv("QUORVANE_CPU"));
  return mask;
}

uint32_t CpuFeatures() { return AllowedCpuFeatures() & requestedMask.load(std::memory_order_relaxed); }

uint32_t SetCpuFeatureMask(uint32_t mask) {
  const uint32_t before = CpuFeatures();
  requestedMask.store(mask, std::memory_order_relaxed);
  return before;
}

std::vector<CpuLevel> CpuLevels() {
  const uint32_t have = AllowedCpuFeatures();
  std::vector<CpuLevel> levels = {{"plain", 0}};
  uint32_t previous = 0;
  for (const auto& level : kLevels) {
    const uint32_t mask = have & level.mask;
    if (mask != previous) levels.push_back({level.name, mask});
    previous = mask;
  }
  return levels;
}

}  // namespace quorvane
