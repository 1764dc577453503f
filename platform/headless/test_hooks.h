// Test interface of the headless backend: what tests read back and the faults they can inject.
#pragma once

#include <cstddef>

// Global memory accounting.
size_t HeadlessLiveGlobalBlocks();
size_t HeadlessLiveGlobalBytes();
// Most live bytes since the last reset (the live bytes at the time of the reset).
size_t HeadlessPeakGlobalBytes();
void HeadlessResetPeakGlobalBytes();
// Number of GlobalAlloc calls since the process started (failed ones included).
size_t HeadlessGlobalAllocCount();
// Makes the GlobalAlloc call `countdown` calls from now fail (0: the next one); -1 disarms.
void HeadlessFailGlobalAllocAfter(long countdown);
