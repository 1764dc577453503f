// CPU feature mask: CPUID where the compiler can read it, SSE2 and SSSE3 on WebAssembly SIMD128
// builds, nothing elsewhere (plain kernels only).
#include "cpu/cpu_features.h"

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

uint32_t LowerCpuFeatures(uint32_t detected, const char* setting) {
  if (!setting || !*setting) return detected;
  if (std::strcmp(setting, "plain") == 0) return 0;
  if (std::strcmp(setting, "sse2") == 0) return detected & kCpuSse2;
  if (std::strcmp(setting, "ssse3") == 0) return detected & (kCpuSse2 | kCpuSsse3);
  if (std::strcmp(setting, "avx2") == 0) return detected;
  return detected;
}

uint32_t CpuFeatures() {
  static const uint32_t mask = LowerCpuFeatures(DetectedCpuFeatures(), std::getenv("QUORVANE_CPU"));
  return mask;
}

std::vector<CpuLevel> CpuLevels() {
  const uint32_t have = CpuFeatures();
  std::vector<CpuLevel> levels = {{"plain", 0}};
  if (have & kCpuSse2) levels.push_back({"sse2", LowerCpuFeatures(have, "sse2")});
  if (have & kCpuSsse3) levels.push_back({"ssse3", LowerCpuFeatures(have, "ssse3")});
  if (have & kCpuAvx2) levels.push_back({"avx2", have});
  return levels;
}

}  // namespace quorvane
