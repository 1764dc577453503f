// Incremental order: the levels are undone across the planes, level 0 of y, i, q, then level 1, ...
// Previews are painted between levels once the module provides a window.
#include "reconstruct/reconstruct.h"

uint16_t ReconstructIncremental(uint8_t* pixelRows) {
  DecoderState& d = TheDecoder;
  const bool grey = d.colourType == kColourTypeGrey;
  for (int level = 0; level < d.levels; ++level) {
    if (ReconstructPlaneLevel(d.planeY, kPlaneY, level)) return 1;
    if (grey) continue;
    if (ReconstructPlaneLevel(d.planeI, kPlaneI, level) || ReconstructPlaneLevel(d.planeQ, kPlaneQ, level))
      return 1;
  }
  if (grey) {
    WriteGreyPixels(pixelRows);
  } else {
    WriteColourPixels(pixelRows);
  }
  return 0;
}
