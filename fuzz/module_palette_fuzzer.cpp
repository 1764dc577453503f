// Fuzz target: the module end to end on an 8-bit palette display (colour reduction, palettes).
#include "fuzz/module_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  module_fuzz::Start(8);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return module_fuzz::Run(data, size); }
