// The process-wide saturating byte table of the pixel output.
#include "reconstruct/reconstruct.h"

uint8_t SampleClampTable[2048];

void BuildSampleClampTable() {
  for (int k = 0; k < 2048; ++k) SampleClampTable[k] = uint8_t(k < 1024 ? 0 : k <= 1279 ? k - 1024 : 255);
}
