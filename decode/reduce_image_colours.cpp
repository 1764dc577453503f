// The decoder's palette step over the output pixel rows.
#include <cstring>

#include "colour/quantize.h"
#include "decode/decode.h"
#include "memory/block_memory.h"

namespace quorvane {

uint16_t ReduceImageColors(DecoderState& d, uint8_t* paletteBuffer) {
  if (d.colourType == kColourTypeGrey) {
    for (int i = 0; i < 256; ++i) std::memset(paletteBuffer + 3 * i, i, 3);
    return 0;
  }
  if (d.colourType != kColourTypeColour) return 0;
  const int dither = d.dither ? 1 : 0;
  if (d.rowPad == 0)
    return QuantizeImageInPlace(d.outputPixels, d.width, d.height, dither, 0, paletteBuffer, 256, d.heap) ? 0 : 1;

  // Padded rows: gather them adjacent, quantize, and lay the index rows out with 8-bit padding. Only
  // the W index bytes of each row are written; the padding keeps what the 24-bit rows left there.
  const size_t rowBytes = size_t(d.bitsPerPixel) * size_t(d.width) / 8;
  uint8_t* work = static_cast<uint8_t*>(AllocBlock(d.heap, size_t(d.bitsSize), true));
  if (!work) return 1;
  for (int32_t r = 0; r < d.height; ++r)
    std::memcpy(work + r * rowBytes, d.outputPixels + r * (rowBytes + d.rowPad), rowBytes);
  if (!QuantizeImageInPlace(work, d.width, d.height, dither, 0, paletteBuffer, 256, d.heap)) {
    FreeBlock(d.heap, work);
    return 1;
  }
  for (int32_t r = 0; r < d.height; ++r)
    std::memcpy(d.outputPixels + size_t(r) * (size_t(d.width) + d.rowPad8), work + size_t(r) * d.width, size_t(d.width));
  FreeBlock(d.heap, work);
  return 0;
}

}  // namespace quorvane
