// Decoding hostile files for the tests: exact buffers, aftermath checks, field offsets, varied files.
#include "plugin/decode_file.h"
#include "decode/decode.h"
#include "decode/module_record.h"
#include "tests/hostile/hostile_decode.h"

#include <cstring>

#include "platform/headless/test_hooks.h"
#include "reconstruct/reconstruct.h"

Outcome DecodeHostile(const std::vector<uint8_t>& file, const DecodeOptions& options) {
  BuildSampleClampTable();
  Outcome out;
  const std::vector<uint8_t> image = WithTrailer(file);
  const uint32_t fileSize = uint32_t(file.size());
  ImageHeader header;
  if (const char* refusal = ParseImageHeader(image.data(), fileSize, &header)) {
    out.reason = refusal;
    EXPECT_FALSE(out.reason.empty());
    EXPECT_EQ(out.reason.find('\n'), std::string::npos) << out.reason;
    return out;
  }
  out.parsed = true;
  if (header.planeSamples > kTestMaxPlaneSamples) return out;
  out.decoded = true;
  paletteDisplay = options.paletteDisplay;
  // Incremental decodes paint their previews into a window of their own, as in the module.
  const HWND window = options.incremental ? HeadlessCreateBrowserWindow(40, 30) : nullptr;
  const int16_t imageBitsPerPixel = int16_t(header.bitsPerPixel);
  out.dib.assign(DibBytes(header, paletteDisplay || imageBitsPerPixel < 12), 0);
  out.result = DecodeToWindowDib(image.data(), fileSize, out.dib.data(), imageBitsPerPixel, options.dither,
                                 options.incremental, window);
  EXPECT_TRUE(out.result == 0 || out.result == 1) << out.result;
  EXPECT_EQ(HeadlessLiveGlobalBlocks(), 0u) << "a decode left a global block behind";
  EXPECT_TRUE(TheDecoder.planeY == nullptr && TheDecoder.planeI == nullptr && TheDecoder.planeQ == nullptr);
  EXPECT_EQ(TheDecoder.previewHeader, nullptr);
  EXPECT_EQ(HeadlessLiveGdiObjects(), 0u) << "a decode left a GDI object behind";
  EXPECT_EQ(HeadlessLiveDCs(), 0u) << "a decode left a device context behind";
  EXPECT_TRUE(HeadlessGdiFaults().empty()) << HeadlessGdiFaults().front();
  if (window) DestroyWindow(window);
  if (out.result != 0) {
    const char* reason = DecodeFailureReason();
    EXPECT_NE(reason, nullptr) << "a failed decode must say why";
    out.reason = reason ? reason : "";
    EXPECT_FALSE(out.reason.empty());
    EXPECT_EQ(out.reason.find('\n'), std::string::npos) << out.reason;
  }
  return out;
}

FieldOffsets::FieldOffsets(const CodSpec& spec) {
  offsetBytes = spec.minor == 3 ? 2 : 4;
  for (int p = 0; p < 3; ++p) uncoded[p] = 8 + 2 * p;
  headerLength = 14;
  width = 16;
  height = 18;
  for (int p = 0; p < 3; ++p) nextPlane[p] = 22 + p * offsetBytes;
  colourType = 22 + 3 * offsetBytes;
  levels = colourType + 2;
  bandTable = levels + 2;
  const size_t bands = 3 * spec.levels + 1;
  for (int p = 0; p < 3; ++p) restart[p] = bandTable + 12 * bands + p * offsetBytes;
  for (int p = 0; p < 3; ++p) levelOffset[p] = restart[0] + 3 * offsetBytes + 2 * p;
  bandLevelTable = levelOffset[0] + 6;
  extraLength = bandLevelTable + 6 * bands;
}

void Put16(std::vector<uint8_t>& file, size_t at, uint32_t value) {
  file.at(at) = uint8_t(value);
  file.at(at + 1) = uint8_t(value >> 8);
}

void PutOffset(std::vector<uint8_t>& file, const FieldOffsets& fields, size_t at, uint32_t value) {
  Put16(file, at, value);
  if (fields.offsetBytes == 4) Put16(file, at + 2, value >> 16);
}

CodSpec VariedSpec(int minor, uint16_t colourType, int16_t width, int16_t height, uint16_t levels, unsigned seed) {
  CodSpec spec = RandomSymbolSpec(minor, colourType, width, height, levels, seed);
  if (minor == 5) spec.extra = {9, 8, 7};
  for (int p = 1; p < 3; ++p) spec.planes[p].uncodedLevels = int16_t(levels == 0 ? 0 : 1);
  // Plane y ends early and goes on in a restart stream.
  PlaneSpec& y = spec.planes[0];
  const size_t samples = y.symbols.size();
  y.symbols.resize(samples * 3 / 4);
  y.symbols.push_back(kEnd);
  y.restart = true;
  for (size_t i = 0; i < samples / 8; ++i) y.restartSymbols.push_back(int(i % 9));
  return spec;
}
