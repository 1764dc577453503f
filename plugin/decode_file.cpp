// DecodeFile: the cached file read into the module's file buffer, then decoded into the instance's
// DIB on the module's record, with the previews painted into the plug-in window.
#include "plugin/decode_file.h"

#include <cstdio>

#include "decode/decode.h"
#include "decode/module_record.h"
#include "memory/global_heap_blocks.h"
#include "plugin/preview_painter.h"

using namespace quorvane;

int DecodeToWindowDib(const uint8_t* fileImage, uint32_t fileSize, uint8_t* dib, int16_t imageBitsPerPixel,
                      int ditherRequested, int incrementalRequested, HWND window) {
  DecoderState& d = TheDecoder;
  // The module's blocks come from the global heap, as every image-sized buffer of the module does.
  d.heap = GlobalHeapBlocks();
  PreviewPainter painter{window, nullptr, nullptr, nullptr};
  const PreviewSink sink = WindowPreviewSink(&painter);
  d.paletteDisplay = paletteDisplay;
  d.scaleShift = 0;
  d.previewSink = window ? &sink : nullptr;
  const int result = DecodeToDib(d, fileImage, fileSize, dib, imageBitsPerPixel, ditherRequested, incrementalRequested);
  d.previewSink = nullptr;
  return result;
}

int DecodeFile(const DecodeFileRequest& request) {
  const char* fileName = request.fileName;
  uint8_t* fileBuffer = request.fileBuffer;
  uint8_t* dib = request.dib;
  DecoderState& d = TheDecoder;
  d.failureReason = nullptr;
  d.previewHeader = nullptr;
  // Every early exit fails: an image that was never decoded must not be shown as one.
  if (!dib) {
    NoteDecodeFailure(d, "no bitmap buffer");
    return 1;
  }
  std::FILE* file = fileName ? std::fopen(fileName, "rb") : nullptr;
  if (!file) {
    NoteDecodeFailure(d, "cannot open the file");
    return 1;
  }
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) size = -1;
  // The buffers were sized from an earlier look at the file; a file that has changed since must
  // not be read or decoded past them.
  const char* refusal = size < 0 ? "cannot read the file"
                        : size >= long(kModuleFileLimit) ? "file of 80000 bytes or more"
                        : size_t(size) + kFileTrailerBytes > request.fileBufferBytes ? "file larger than its buffer"
                        : size == 0 || std::fread(fileBuffer, 1, size_t(size), file) != size_t(size)
                            ? "short read of the file"
                            : nullptr;
  std::fclose(file);
  ImageHeader header;
  if (!refusal && ParseImageHeader(fileBuffer, uint32_t(size), &header) == nullptr &&
      DibBytes(header, paletteDisplay || request.imageBitsPerPixel < 12) > request.dibBytes)
    refusal = "image larger than its bitmap buffer";
  if (refusal) {
    NoteDecodeFailure(d, refusal);
    return 1;
  }
  return DecodeToWindowDib(fileBuffer, uint32_t(size), dib, request.imageBitsPerPixel, request.ditherRequested,
                           request.incrementalRequested, request.window);
}
