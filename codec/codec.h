// COD decoding: from a file image in memory (or a file on disk) to the pixel rows of a packed DIB.
//
// A COD file holds one image, grey (plane y) or colour (planes y, i, q of the YIQ model), each plane
// a subband pyramid of up to 10 levels whose coefficients are coded with an adaptive arithmetic code.
// Versions 2.3, 2.4 and 2.5 decode. The decoder keeps its state in the process-wide TheDecoder, so
// one decode runs at a time. Every field taken from a header is checked before it is used: a file
// whose header, sections or offsets do not fit the file, or whose sizes the filters cannot handle,
// is refused, and DecodeFailureReason() says why in one line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/decoder_state.h"

constexpr uint32_t kModuleFileLimit = 80000;  // DecodeFile refuses files of this size or more

// Header values of a COD file as the decoder reads them, with the sizes derived from them.
struct ImageHeader {
  char versionTag[8];
  int minorVersion;  // 3, 4 or 5
  uint16_t headerLength;
  int32_t width, height;
  uint16_t colourType;
  uint16_t levels;
  PlaneHeader planes[3];
  uint32_t extraLength;  // 2.5 only
  // File offsets of the plane sections that a decode reads (the i and q ones only for colour).
  uint32_t sectionOffset[3];
  uint8_t alphabetSize[3];
  // Derived sizes.
  int32_t paddedWidth, paddedHeight;
  int64_t planeSamples;
  uint16_t bitsPerPixel;
  uint16_t rowPad, rowPad8;
  int64_t bitsSize;    // pixel rows at bitsPerPixel, padding included
  int64_t bitsSize8;   // pixel rows at 8 bits per pixel, padding included
  int planeCount() const { return colourType == kColourTypeColour ? 3 : 1; }
};

// Parses and checks the header and the plane sections of the file image of fileSize bytes.
// Returns null when the file can be decoded, else the one-line reason for refusing it.
[[nodiscard]] const char* ParseImageHeader(const uint8_t* file, uint32_t fileSize, ImageHeader* header);

// Decodes the file image at fileImage (fileSize bytes, followed in its buffer by 2048 zero bytes)
// into pixelRows, which must hold header.bitsSize bytes. paletteBuffer (768 bytes) or null.
// Returns 0 on success, 1 on failure (see DecodeFailureReason).
[[nodiscard]] uint16_t DecodeImage(const uint8_t* fileImage, uint32_t fileSize, uint8_t* pixelRows,
                                   int32_t* widthOut, int32_t* heightOut, uint8_t* paletteBuffer,
                                   int ditherRequested, int incrementalRequested);

// The module's decode of a cached file into the caller's zero-filled DIB buffer of dibBytes bytes
// (header, 256-entry colour table room, pixel rows) and file buffer of fileBufferBytes bytes (file
// size + 2048). A file or image that does not fit its buffer is refused. 0 on success, 1 on failure.
[[nodiscard]] int DecodeFile(const char* fileName, uint8_t* fileBuffer, uint8_t* dib, int reserved,
                             int16_t imageBitsPerPixel, int ditherRequested, int incrementalRequested,
                             HWND window, size_t fileBufferBytes, size_t dibBytes);

// DecodeFile after the file is in memory: lays out the DIB (header, colour table when the output has
// a palette, pixel rows) around DecodeImage. dib must hold DibBytes(header, paletteOutput) bytes,
// zero-filled, where paletteOutput = paletteDisplay || imageBitsPerPixel < 12.
[[nodiscard]] int DecodeToDib(const uint8_t* fileImage, uint32_t fileSize, uint8_t* dib,
                              int16_t imageBitsPerPixel, int ditherRequested, int incrementalRequested);
size_t DibBytes(const ImageHeader& header, bool paletteOutput);

// Steps of DecodeImage, exposed for tests.
[[nodiscard]] uint16_t ParseHeader(char plane);
[[nodiscard]] uint16_t DecodePlane(char plane);
[[nodiscard]] uint16_t DecodeCoefficients(char plane);
// The two forms DecodeCoefficients chooses between, with the same results: compiled for any
// processor, and for one with LZCNT (which only LzcntAvailable() says may run here).
[[nodiscard]] uint16_t DecodeCoefficientsPortable(char plane);
[[nodiscard]] uint16_t DecodeCoefficientsLzcnt(char plane);
bool LzcntAvailable();
void ReleasePlanes();

// Why the last decode failed, or null.
const char* DecodeFailureReason();
