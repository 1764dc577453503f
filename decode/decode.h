// The decode pipeline: the planes in order (y, then i and q of a colour image), their
// reconstruction into pixel rows and, for palette output, the reduction to 256 colours; and the
// packed DIB laid out around them. Everything runs on the DecoderState the caller hands in, whose
// paletteDisplay and previewSink the caller sets before the call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/codec.h"

namespace quorvane {

// Decodes the file image at fileImage (fileSize bytes; nothing needs to follow them) into pixelRows,
// which must hold header.bitsSize bytes. paletteBuffer (768 bytes) or null. With d.scaleShift above
// 0 the planes are left reconstructed up to the reduced size and pixelRows are not written.
// Returns 0 on success, 1 on failure (d.failureReason says why).
[[nodiscard]] uint16_t DecodeImage(DecoderState& d, const uint8_t* fileImage, uint32_t fileSize, uint8_t* pixelRows,
                                   int32_t* widthOut, int32_t* heightOut, uint8_t* paletteBuffer,
                                   int ditherRequested, int incrementalRequested);

// The rest of DecodeImage once the planes are decoded (d.planeY, and d.planeI and d.planeQ of a
// colour image, with their coarse levels undone when d.coarseLevelsDone is set): reconstruction,
// pixel rows and the palette step, as DecodeImage does them with d's run flags. Releases the planes
// unless a reduced-size decode leaves them to the caller.
[[nodiscard]] uint16_t FinishDecodedImage(DecoderState& d, uint8_t* pixelRows, int32_t* widthOut,
                                          int32_t* heightOut, uint8_t* paletteBuffer);

// Lays out the DIB (header, colour table when the output has a palette, pixel rows) around
// DecodeImage. dib must hold DibBytes(header, paletteOutput) bytes, zero-filled, where
// paletteOutput = d.paletteDisplay || imageBitsPerPixel < 12. 0 on success, 1 on failure.
[[nodiscard]] int DecodeToDib(DecoderState& d, const uint8_t* fileImage, uint32_t fileSize, uint8_t* dib,
                              int16_t imageBitsPerPixel, int ditherRequested, int incrementalRequested);
size_t DibBytes(const ImageHeader& header, bool paletteOutput);

// The decoder's palette step: a grey ramp for grey images; for colour images a 256-colour palette
// designed for the image and the 24-bit rows at d.outputPixels turned into 8-bit rows (dithered
// when d.dither is set). 0 on success, 1 on failure (the pixel rows are then unchanged).
[[nodiscard]] uint16_t ReduceImageColors(DecoderState& d, uint8_t* paletteBuffer);

}  // namespace quorvane
