// Placeholder until the median-cut quantizer lands: every run fails.
#include "colour/quantize.h"

uint16_t QuantizeInPlace(uint8_t*, int, int, uint8_t*, int) { return 0; }
uint16_t QuantizeToBuffer(const uint8_t*, uint8_t*, int, int, uint8_t*, int) { return 0; }
