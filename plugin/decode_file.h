// The module's decode of a cached file into an instance's buffers, with previews painted into its
// window. It runs on the module's one process-wide record, TheDecoder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

// What the stream driver hands DecodeFile: the cached file, the instance's two buffers and the
// decode's options.
struct DecodeFileRequest {
  const char* fileName;
  uint8_t* fileBuffer;     // file size + 2048 bytes, which the file's bytes and their zero trailer fill
  size_t fileBufferBytes;
  uint8_t* dib;            // zero-filled: header, 256-entry colour table room, pixel rows
  size_t dibBytes;
  int16_t imageBitsPerPixel;
  int ditherRequested;
  int incrementalRequested;
  HWND window;             // where the incremental previews are painted; null: none
};

// Decodes the named file into the request's DIB buffer as paletteDisplay says. A file or image
// that does not fit its buffer is refused. 0 on success, 1 on failure (DecodeFailureReason says why).
[[nodiscard]] int DecodeFile(const DecodeFileRequest& request);

// The module's decode of a file image already in memory into a DIB, on TheDecoder with the
// module's paletteDisplay, previews painted into window (null: none). See DecodeToDib.
[[nodiscard]] int DecodeToWindowDib(const uint8_t* fileImage, uint32_t fileSize, uint8_t* dib,
                                    int16_t imageBitsPerPixel, int ditherRequested, int incrementalRequested,
                                    HWND window);
