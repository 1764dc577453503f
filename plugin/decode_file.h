// The module's decode of a cached file into an instance's buffers, with previews painted into its
// window. It runs on the module's one process-wide record, TheDecoder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

// Decodes the named file into the caller's zero-filled DIB buffer of dibBytes bytes (header, 256-entry
// colour table room, pixel rows) and file buffer of fileBufferBytes bytes (file size + 2048), as
// paletteDisplay says, painting the incremental previews into window (null: none). A file or image
// that does not fit its buffer is refused. 0 on success, 1 on failure (DecodeFailureReason says why).
[[nodiscard]] int DecodeFile(const char* fileName, uint8_t* fileBuffer, uint8_t* dib, int reserved,
                             int16_t imageBitsPerPixel, int ditherRequested, int incrementalRequested,
                             HWND window, size_t fileBufferBytes, size_t dibBytes);

// The module's decode of a file image already in memory into a DIB, on TheDecoder with the
// module's paletteDisplay, previews painted into window (null: none). See DecodeToDib.
[[nodiscard]] int DecodeToWindowDib(const uint8_t* fileImage, uint32_t fileSize, uint8_t* dib,
                                    int16_t imageBitsPerPixel, int ditherRequested, int incrementalRequested,
                                    HWND window);
