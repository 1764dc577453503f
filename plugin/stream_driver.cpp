// The stream-as-file driver: header pre-read, buffers, the decode under a wait cursor, the image's
// palette, the statistics and the repaint.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdint>

#include "codec/codec.h"
#include "codec/header_layout.h"
#include "decode/decode_budget.h"
#include "platform/global_block.h"
#include "plugin/decode_file.h"
#include "viewer/viewer.h"

using namespace quorvane;

namespace {

constexpr UINT kWarningBox = MB_OK | MB_ICONEXCLAMATION;

// The pre-read takes five fields of the header (codec/header_layout.h): the version tag, width,
// height, colour type and levels, each read from the file where the layout puts it.

// The largest buffer a 32-bit process could ever be given: the size fields are signed 32-bit.
constexpr int64_t kLargestBuffer = INT32_MAX;

struct FileCloser {
  std::FILE* file;
  ~FileCloser() {
    if (file) std::fclose(file);
  }
};

bool ReadLittle16(std::FILE* file, int16_t* value) {
  unsigned char bytes[2];
  if (std::fread(bytes, 1, 2, file) != 2) return false;
  *value = int16_t(uint16_t(bytes[0] | bytes[1] << 8));
  return true;
}

struct ClockReading {
  int64_t seconds;
  int64_t milliseconds;
};

ClockReading ReadClock() {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return {now / 1000, now % 1000};
}

}  // namespace

bool PreReadHeader(const char* fileName, PreReadResult* result) {
  FileCloser in{std::fopen(fileName, "rb")};
  if (!in.file) return false;
  if (std::fseek(in.file, 0, SEEK_END) != 0) return false;
  const long size = std::ftell(in.file);
  if (size < 0) return false;
  result->fileSize = size;
  if (std::fseek(in.file, 0, SEEK_SET) != 0) return false;

  // The tag up to its minor version digit; the coding mark is the decoder's to check.
  unsigned char tag[header_layout::kMinorDigitAt + 1];
  if (std::fread(tag, 1, sizeof tag, in.file) != sizeof tag) return false;
  const int minorVersion = header_layout::MinorVersionOf(tag);
  if (minorVersion == 0) return false;

  int16_t width = 0, height = 0;
  if (std::fseek(in.file, long(header_layout::kWidthAt), SEEK_SET) != 0) return false;
  if (!ReadLittle16(in.file, &width)) return false;
  if (std::fseek(in.file, long(header_layout::kHeightAt), SEEK_SET) != 0) return false;
  if (!ReadLittle16(in.file, &height)) return false;
  // The decoder refuses such images; there is no bitmap to size for them.
  if (width < 1 || height < 1) return false;

  int16_t colourType = 0;
  const long colourTypeOffset = long(header_layout::ColourTypeAt(minorVersion));
  const bool haveColourType = std::fseek(in.file, colourTypeOffset, SEEK_SET) == 0 && ReadLittle16(in.file, &colourType);
  int16_t bitsPerPixel = 24;
  if (haveColourType && colourType == kColourTypeGrey) {
    bitsPerPixel = 8;
  } else if (!haveColourType || colourType != kColourTypeColour) {
    MessageBoxA(nullptr, "Color Type unknown, setting bpp to 24!!!", "DEBUG", MB_OK);
  }

  // The levels only size the budget: a file whose levels cannot be read, or that has more than the
  // decoder takes, is sized with the most padding; the decoder refuses it later.
  int16_t levels = 0;
  const long levelsOffset = long(header_layout::LevelsAt(minorVersion));
  if (!(std::fseek(in.file, levelsOffset, SEEK_SET) == 0 && ReadLittle16(in.file, &levels)) || uint16_t(levels) > 10)
    levels = 10;
  // Any colour type but grey may decode as colour.
  const DecodeShape shape = DecodeShapeOf(width, height, !(haveColourType && colourType == kColourTypeGrey), levels);

  const int64_t rowBytes = int64_t(width) * bitsPerPixel / 8;
  const int64_t pad = (4 - rowBytes % 4) % 4;
  result->pixelBytes = (rowBytes + pad) * height;
  result->bitsPerPixel = bitsPerPixel;
  result->paddedSamples = uint64_t(shape.paddedWidth) * uint64_t(shape.paddedHeight);
  // Whatever the display and the embed parameters may ask: palette output and previews; the pixel
  // rows are the bitmap's, and the file buffer comes on top. Both buffers have their slack.
  result->peakBytes = DecodePeakBytes(shape, true, true) + uint64_t(size) + 2 * uint64_t(kBufferSlack);
  return true;
}

void NPP_StreamAsFile(NPP instance, NPStream*, const char* fname) {
  if (!instance) {
    MessageBoxA(nullptr, "Instance is NULL!", "ERROR", MB_OK);
    return;
  }
  auto* p = static_cast<PluginInstance*>(instance->pdata);
  if (!p) {
    MessageBoxA(nullptr, "pdata is NULL!!!", "ERROR", MB_OK);
    return;
  }
  if (!fname || !*fname) {
    MessageBoxA(nullptr, "Null File Name, compressed file is likely larger than Netscape Cache size", "Warning",
                kWarningBox);
    return;
  }
  // The record holds one image: an earlier one goes before anything of the new file is recorded.
  ReleaseInstanceImage(p);
  const ClockReading start = ReadClock();

  PreReadResult header{};
  const bool valid = PreReadHeader(fname, &header);
  p->fileBufferSize = int32_t(header.fileSize <= kLargestBuffer ? header.fileSize : kLargestBuffer);
  if (!valid) {
    MessageBoxA(nullptr, "This is not a valid image file.", "Warning!", kWarningBox);
    return;
  }
  p->imageBpp = header.bitsPerPixel;
  p->compressionRatio =
      header.fileSize == 0 ? 0.0 : double(uint32_t(header.pixelBytes)) / double(uint32_t(header.fileSize));

  // The decode's budget, from the header alone: nothing is allocated for an image beyond it.
  const bool fits = header.fileSize + kBufferSlack <= kLargestBuffer && header.pixelBytes + kBufferSlack <= kLargestBuffer &&
                    header.paddedSamples <= kDecodePixelBudget && header.peakBytes <= kDecodeMemoryBudget;
  p->fileBuffer = nullptr;
  p->dib = nullptr;
  if (fits) {
    p->fileBufferSize = int32_t(header.fileSize + kBufferSlack);
    p->dibSize = int32_t(header.pixelBytes + kBufferSlack);
    p->fileBuffer = static_cast<uint8_t*>(AllocGlobalBlock(size_t(p->fileBufferSize), true));
    if (p->fileBuffer) p->dib = static_cast<uint8_t*>(AllocGlobalBlock(size_t(p->dibSize), true));
  }
  if (!p->fileBuffer || !p->dib) {
    FreeGlobalBlock(p->fileBuffer);
    FreeGlobalBlock(p->dib);
    p->fileBuffer = nullptr;
    p->dib = nullptr;
    MessageBoxA(nullptr, "There is not enough free memory to decompress file.", "Warning!", kWarningBox);
    return;
  }

  const HCURSOR previousCursor = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  if (p->imageBpp == 8) p->ditherEnabled = 0;
  const HWND window = p->viewWnd ? p->viewWnd->GetSafeHwnd() : nullptr;
  const int failed = DecodeFile({fname, p->fileBuffer, size_t(p->fileBufferSize), p->dib, size_t(p->dibSize),
                                 p->imageBpp, p->ditherEnabled, p->incrementalEnabled, window});
  SetCursor(previousCursor);

  FreeGlobalBlock(p->fileBuffer);
  p->fileBuffer = nullptr;
  if (failed) {
    FreeGlobalBlock(p->dib);
    p->dib = nullptr;
    MessageBoxA(nullptr, "Decompression failed, possibly low on memory.", "Warning!", kWarningBox);
    return;
  }

  BITMAPINFOHEADER dibHeader;
  std::memcpy(&dibHeader, p->dib, sizeof dibHeader);
  if (dibHeader.biBitCount == 8) {
    p->palette = CreateImagePalette(p->dib);
    CurrentPalette = p->palette;
  } else {
    p->palette = nullptr;
  }

  const ClockReading end = ReadClock();
  p->decompTime = double(end.seconds - start.seconds) + double(end.milliseconds - start.milliseconds) * 0.001;
  p->imageReady = 1;
  if (window) {
    InvalidateRect(window, nullptr, FALSE);
    UpdateWindow(window);
  }
}
