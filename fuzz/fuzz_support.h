// Shared pieces of the fuzz targets: the file image as the module lays it out, the pixel cap, and
// invariant checks that stop the run on a violation.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "plugin/decode_file.h"
#include "decode/decode.h"
#include "decode/module_record.h"
#include "codec/codec.h"
#include "platform/headless/test_hooks.h"
#include "reconstruct/reconstruct.h"

// A fuzz run must not spend itself on huge images: headers with more padded samples in all their
// planes are refused before anything is decoded (wide or tall images of up to 32768 samples a row
// still pass). Sizes themselves are checked by the header tests.
constexpr int64_t kFuzzMaxSamples = int64_t(1) << 18;

// Stops the run with a message when an invariant does not hold (libFuzzer keeps the input).
#define FUZZ_CHECK(condition)                                                             \
  do {                                                                                    \
    if (!(condition)) {                                                                   \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

// A heap buffer of exactly `bytes` bytes, so that AddressSanitizer sees the first byte past its end.
struct ExactBuffer {
  explicit ExactBuffer(size_t bytes) : size(bytes), data(static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1))) {}
  ~ExactBuffer() { std::free(data); }
  ExactBuffer(const ExactBuffer&) = delete;
  ExactBuffer& operator=(const ExactBuffer&) = delete;
  size_t size;
  uint8_t* data;
};

// The file's bytes followed by the 2048 zero bytes that the stream driver puts behind them.
inline std::unique_ptr<ExactBuffer> FileImage(const uint8_t* data, size_t size) {
  auto image = std::make_unique<ExactBuffer>(size + quorvane::kFileTrailerBytes);
  if (size) std::memcpy(image->data, data, size);
  return image;
}

// A decode must leave no global block, GDI object or device context behind, and a failure must say why.
inline void CheckDecodeAftermath(int result) {
  FUZZ_CHECK(result == 0 || result == 1);
  FUZZ_CHECK(HeadlessLiveGlobalBlocks() == 0);
  FUZZ_CHECK(HeadlessLiveGdiObjects() == 0);
  FUZZ_CHECK(HeadlessLiveDCs() == 0);
  FUZZ_CHECK(HeadlessGdiFaults().empty());
  FUZZ_CHECK(quorvane::TheDecoder.planeY == nullptr && quorvane::TheDecoder.planeI == nullptr && quorvane::TheDecoder.planeQ == nullptr);
  FUZZ_CHECK(quorvane::TheDecoder.previewHeader == nullptr);
  if (result) FUZZ_CHECK(quorvane::DecodeFailureReason() != nullptr);
}

// Decodes the file image through DecodeToDib as the module does, with the DIB exactly as large as the
// decode may use; checks the aftermath. Returns the result; *dibOut receives the DIB.
inline int DecodeCappedToDib(const ExactBuffer& image, uint32_t fileSize, const quorvane::ImageHeader& header,
                             int dither, int incremental, HWND window, std::unique_ptr<ExactBuffer>* dibOut) {
  const int16_t imageBitsPerPixel = int16_t(header.bitsPerPixel);
  const bool paletteOutput = quorvane::paletteDisplay || imageBitsPerPixel < 12;
  auto dib = std::make_unique<ExactBuffer>(quorvane::DibBytes(header, paletteOutput));
  const int result = DecodeToWindowDib(image.data, fileSize, dib->data, imageBitsPerPixel, dither, incremental,
                                       window);
  CheckDecodeAftermath(result);
  if (result == 0) {
    BITMAPINFOHEADER info;
    std::memcpy(&info, dib->data, sizeof info);
    FUZZ_CHECK(info.biWidth == header.width && info.biHeight == header.height);
    FUZZ_CHECK(info.biBitCount == (quorvane::paletteDisplay ? 8 : header.bitsPerPixel));
  }
  *dibOut = std::move(dib);
  return result;
}

// Two DIBs of one image hold the same header, colour table and pixels. Row padding is not compared:
// the incremental previews are painted from the front of the pixel rows and may leave their bytes
// in the padding, which nothing shows.
inline bool SameDibImage(const ExactBuffer& a, const ExactBuffer& b) {
  if (a.size != b.size) return false;
  BITMAPINFOHEADER info;
  std::memcpy(&info, a.data, sizeof info);
  const size_t front = sizeof info + (info.biBitCount == 8 ? 1024 : 0);
  if (std::memcmp(a.data, b.data, front) != 0) return false;
  const size_t rowBytes = size_t(info.biWidth) * info.biBitCount / 8;
  const size_t stride = (rowBytes + 3) & ~size_t(3);
  for (int32_t r = 0; r < info.biHeight; ++r)
    if (std::memcmp(a.data + front + r * stride, b.data + front + r * stride, rowBytes) != 0) return false;
  return true;
}

// The decode target: the file decoded in plain order, and in incremental order with its previews
// painted into a window; both must give the same image.
inline int FuzzDecode(const uint8_t* data, size_t size, int paletteMode) {
  static const HWND window = HeadlessCreateBrowserWindow(48, 32);
  if (size >= quorvane::kModuleFileLimit) return 0;  // the module never reads such a file
  HeadlessClearMessageLog();
  HeadlessClearMessageBoxes();
  quorvane::paletteDisplay = paletteMode;
  const uint32_t fileSize = uint32_t(size);
  const auto image = FileImage(data, size);
  quorvane::ImageHeader header;
  if (quorvane::ParseImageHeader(image->data, fileSize, &header)) return 0;
  if (header.planeSamples * header.planeCount() > kFuzzMaxSamples) return 0;
  // Dithering comes from the data so that both mappings are reached; it only matters on palettes.
  const int dither = paletteMode ? (data[size - 1] & 1) : 1;

  std::unique_ptr<ExactBuffer> plain, incremental;
  const int plainResult = DecodeCappedToDib(*image, fileSize, header, dither, 0, window, &plain);
  const int incrementalResult = DecodeCappedToDib(*image, fileSize, header, dither, 1, window, &incremental);
  FUZZ_CHECK(plainResult == incrementalResult);
  if (plainResult == 0) FUZZ_CHECK(SameDibImage(*plain, *incremental));
  return 0;
}
