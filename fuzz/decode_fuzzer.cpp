// Fuzz target: a file image decoded for a true-colour display, in plain and incremental order.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FuzzDecode(data, size, 0); }
