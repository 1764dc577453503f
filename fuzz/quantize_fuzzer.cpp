// Fuzz target: the colour quantizer on arbitrary pixels, image sizes, colour counts and modes.
// Input: width (2 bytes), height (2 bytes), colour count - 1, mode bits (dither, palette given, in
// place), then pixel bytes, repeated as needed to fill the image (the palette, when given, first).
#include <vector>

#include "colour/quantize.h"
#include "fuzz/fuzz_support.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  const int width = 1 + (data[0] | data[1] << 8) % 2048;
  const int height = 1 + (data[2] | data[3] << 8) % 2048;
  if (int64_t(width) * height > (int64_t(1) << 16)) return 0;
  const int colours = 1 + data[4];
  const int dither = data[5] & 1, paletteGiven = (data[5] >> 1) & 1, inPlace = (data[5] >> 2) & 1;
  const uint8_t* bytes = data + 6;
  const size_t byteCount = size - 6;
  const size_t pixelBytes = size_t(width) * height * 3;

  ExactBuffer pixels(pixelBytes), indices(size_t(width) * height), palette(3 * 256);
  for (size_t k = 0; k < pixelBytes; ++k) pixels.data[k] = bytes[k % byteCount];
  for (size_t k = 0; k < palette.size; ++k) palette.data[k] = bytes[k % byteCount];
  const std::vector<uint8_t> original(pixels.data, pixels.data + pixelBytes);
  const std::vector<uint8_t> originalPalette(palette.data, palette.data + palette.size);

  const uint16_t count =
      inPlace ? QuantizeImageInPlace(pixels.data, width, height, dither, paletteGiven, palette.data, colours)
              : QuantizeImageToBuffer(pixels.data, width, height, indices.data, dither, paletteGiven, palette.data,
                                      colours);
  FUZZ_CHECK(HeadlessLiveGlobalBlocks() == 0);
  if (colours < kQuantizeMinColours) {
    FUZZ_CHECK(count == 0);
    FUZZ_CHECK(std::memcmp(pixels.data, original.data(), pixelBytes) == 0);
    return 0;
  }
  FUZZ_CHECK(count >= 1 && count <= colours);
  if (paletteGiven) {
    FUZZ_CHECK(count == colours);
    FUZZ_CHECK(std::memcmp(palette.data, originalPalette.data(), palette.size) == 0);
  } else {
    // Entries past the designed ones are left alone.
    FUZZ_CHECK(std::memcmp(palette.data + 3 * count, originalPalette.data() + 3 * count, palette.size - 3 * count) == 0);
  }
  const uint8_t* result = inPlace ? pixels.data : indices.data;
  for (size_t k = 0; k < size_t(width) * height; ++k) FUZZ_CHECK(result[k] < count);
  if (!inPlace) FUZZ_CHECK(std::memcmp(pixels.data, original.data(), pixelBytes) == 0);
  return 0;
}
