// The module's one decoder record and palette flag, and the colour reduction in the module's form.
#include "decode/module_record.h"

#include "colour/quantize.h"

namespace quorvane {

DecoderState TheDecoder;
int paletteDisplay = 1;

const char* DecodeFailureReason() { return TheDecoder.failureReason; }

uint16_t QuantizeInPlace(uint8_t* pixels, int dither, int paletteGiven, uint8_t* palette, int colours) {
  return QuantizeImageInPlace(pixels, TheDecoder.width, TheDecoder.height, dither, paletteGiven, palette, colours);
}

uint16_t QuantizeToBuffer(const uint8_t* pixels, uint8_t* indices, int dither, int paletteGiven, uint8_t* palette,
                          int colours) {
  return QuantizeImageToBuffer(pixels, TheDecoder.width, TheDecoder.height, indices, dither, paletteGiven, palette,
                               colours);
}

}  // namespace quorvane
