// Fuzz target: a file image decoded for a 256-colour palette display (colour reduction, dithering).
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FuzzDecode(data, size, 1); }
