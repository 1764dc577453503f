// Decoding hostile files for the tests: the module's buffers at their exact sizes, and the checks
// that every decode must pass whatever the file (no block left, a result of 0 or 1, one-line reason).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "tests/support/cod_builder.h"

// Headers with more padded samples per plane are only parsed: the tests stay quick.
constexpr int64_t kTestMaxPlaneSamples = int64_t(1) << 18;

struct DecodeOptions {
  int paletteDisplay = 0;
  int dither = 1;
  int incremental = 0;
};

struct Outcome {
  bool parsed = false;     // the header parser accepted the file
  bool decoded = false;    // DecodeToDib ran (the image was small enough)
  int result = 1;          // DecodeToDib's result; 1 when the header was refused
  std::string reason;      // the one-line reason of a refusal or failure
  std::vector<uint8_t> dib;
};

// Parses and, within the sample cap, decodes the file through DecodeToDib as the module does (an
// incremental decode paints its previews into a window). Adds a test failure when the decode leaves
// a global block, a plane, the preview header, a GDI object or a device context behind,
// returns anything but 0 or 1, or fails without a one-line reason.
// Then decodes it through the public interface with the same options and adds a failure unless it
// gives the same refusal (with the code that kind of refusal has) or the same pixels, leaving nothing.
Outcome DecodeHostile(const std::vector<uint8_t>& file, const DecodeOptions& options = {});
// Only the module's decode.
Outcome DecodeHostileInModule(const std::vector<uint8_t>& file, const DecodeOptions& options = {});

// Byte offsets of the header fields of a file built from spec.
struct FieldOffsets {
  explicit FieldOffsets(const CodSpec& spec);
  size_t offsetBytes;  // 2 in version 2.3, else 4
  size_t uncoded[3], headerLength, width, height, nextPlane[3], colourType, levels, restart[3], levelOffset[3];
  size_t extraLength;  // version 2.5 only
  size_t bandRange(int band, int plane) const { return bandTable + 12 * band + 4 * plane; }
  size_t bandLevels(int band, int plane) const { return bandLevelTable + 6 * band + 2 * plane; }
  size_t bandTable, bandLevelTable;
};

void Put16(std::vector<uint8_t>& file, size_t at, uint32_t value);
// A 16- or 32-bit offset field, as wide as the version has it.
void PutOffset(std::vector<uint8_t>& file, const FieldOffsets& fields, size_t at, uint32_t value);

// A colour image with varied coefficients in every plane, zero trees, a restart stream in y and an
// uncoded finest level in i and q.
CodSpec VariedSpec(int minor, uint16_t colourType, int16_t width, int16_t height, uint16_t levels, unsigned seed);
