// Image reconstruction: undoes each plane's pyramid with the integer filters and writes the pixel
// rows (8-bit grey, or 24-bit colour through the YIQ tables), in plain or incremental level order.
#pragma once

#include <cstdint>

#include "codec/decoder_state.h"

// Saturating byte lookup: entry 1024 + v holds v limited to 0..255. Built by BuildSampleClampTable.
extern uint8_t SampleClampTable[2048];
void BuildSampleClampTable();

// Sum limited to a byte through SampleClampTable; sums outside the table saturate the same way.
inline uint8_t ClampSample(int32_t sum) {
  if (sum < -1024) return 0;
  if (sum > 1023) return 255;
  return SampleClampTable[1024 + sum];
}

// One level of one plane region (a rows, b columns, both even and at least 4), row stride paddedWidth.
// 0 on success, 1 when the working buffer cannot be had (the plane is then unchanged).
[[nodiscard]] uint16_t SynthesizeLevel(int16_t* plane, uint32_t a, uint32_t b);
[[nodiscard]] uint16_t InterpolateLevel(int16_t* plane, uint32_t a, uint32_t b);

[[nodiscard]] uint16_t ReconstructPlane(int16_t* plane, char letter);
[[nodiscard]] uint16_t ReconstructPlaneLevel(int16_t* plane, char letter, int level);
[[nodiscard]] uint16_t ReconstructPlain(uint8_t* pixelRows);
[[nodiscard]] uint16_t ReconstructIncremental(uint8_t* pixelRows);
// The reconstruction entry: incremental order when TheDecoder.incrementalDisplay is 1, else plain.
[[nodiscard]] uint16_t ReconstructImage(uint8_t* pixelRows);

void WriteGreyPixels(uint8_t* pixelRows);
// Writes the final pixels of a colour image in the byte order of its version.
void WriteColourPixels(uint8_t* pixelRows);

// Final colour conversion: 2.4 and 2.5 files give blue, green, red; 2.3 files red, green, blue.
void ConvertYiqToDib(const int16_t* planeY, const int16_t* planeI, const int16_t* planeQ, uint8_t* pixelRows);
void ConvertYiqToDibV23(const int16_t* planeY, const int16_t* planeI, const int16_t* planeQ, uint8_t* pixelRows);
// Preview conversion of the top-left rows x cols of the planes, each sample divided by divisor.
void PreviewYiq(const int16_t* planeY, const int16_t* planeI, const int16_t* planeQ, uint8_t* out,
                int16_t rows, int16_t cols, int16_t divisor);
void PreviewYiqV23(const int16_t* planeY, const int16_t* planeI, const int16_t* planeQ, uint8_t* out,
                   int16_t rows, int16_t cols, int16_t divisor);

// Chrominance contribution tables, indexed by a sample from -256 to 255 (entry floor(k * s / 1024)).
struct ChromaTables {
  int16_t redFromI[512], redFromQ[512], greenFromI[512], greenFromQ[512], blueFromI[512], blueFromQ[512];
};
const ChromaTables& YiqTables();
