// Whole quantization runs: set-up, palette design unless given, mapping, palette output, release.
#include <cstring>

#include "colour/quantize.h"
#include "colour/quantizer_state.h"
#include "memory/block_memory.h"

namespace quorvane {

namespace {

// One run. In place (overwrite set, indices null) the indices go to a buffer of the run's own and
// are copied over the pixels at the end; otherwise straight into indices. Nothing the caller owns is
// written before the run can no longer fail.
uint16_t RunQuantizer(const uint8_t* pixels, int32_t width, int32_t height, uint8_t* overwrite, uint8_t* indices,
                      int dither, int paletteGiven, uint8_t* palette, int colours, const BlockHeap* heap) {
  if (!pixels || (!overwrite && !indices) || !palette) return 0;
  // Flags are 1 or 0; any other nonzero value counts as 1, so that design and set-up agree on it.
  dither = dither ? 1 : 0;
  paletteGiven = paletteGiven ? 1 : 0;
  QuantizerState state;
  if (InitQuantizer(&state, width, height, dither, palette, paletteGiven, colours, heap)) return 0;
  const size_t indexBytes = size_t(state.mappingWidth) * size_t(state.mappingRows);
  uint8_t* ownIndices = nullptr;
  if (overwrite) {
    ownIndices = static_cast<uint8_t*>(AllocBlock(heap, indexBytes, true));
    if (!ownIndices) {
      ReleaseQuantizer(&state);
      return 0;
    }
    indices = ownIndices;
  }
  if (paletteGiven == 0 && DesignPalette(&state, pixels)) {
    FreeBlock(heap, ownIndices);
    ReleaseQuantizer(&state);
    return 0;
  }
  MapPixels(&state, pixels, indices);
  if (overwrite) std::memcpy(overwrite, ownIndices, indexBytes);
  if (paletteGiven == 0) {
    for (int i = 0; i < state.actualColours; ++i)
      for (int k = 0; k < 3; ++k) palette[3 * i + k] = state.colourMap[k][i];
  }
  const uint16_t count = uint16_t(state.actualColours);
  FreeBlock(heap, ownIndices);
  ReleaseQuantizer(&state);
  return count;
}

}  // namespace

uint16_t QuantizeImageInPlace(uint8_t* pixels, int32_t width, int32_t height, int dither, int paletteGiven,
                              uint8_t* palette, int colours, const BlockHeap* heap) {
  return RunQuantizer(pixels, width, height, pixels, nullptr, dither, paletteGiven, palette, colours, heap);
}

uint16_t QuantizeImageToBuffer(const uint8_t* pixels, int32_t width, int32_t height, uint8_t* indices, int dither,
                               int paletteGiven, uint8_t* palette, int colours, const BlockHeap* heap) {
  return RunQuantizer(pixels, width, height, nullptr, indices, dither, paletteGiven, palette, colours, heap);
}

}  // namespace quorvane
