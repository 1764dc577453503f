// The decoder's one process-wide record and the per-plane header values of a COD file.
#pragma once

#include <cstdint>

#include "platform/win32.h"

// Plane letters: the plane arguments of the parser, the coefficient decoder and the reconstruction.
constexpr char kPlaneY = 'y';
constexpr char kPlaneI = 'i';
constexpr char kPlaneQ = 'q';

constexpr uint16_t kColourTypeGrey = 61;    // '=': plane y only
constexpr uint16_t kColourTypeColour = 62;  // '>': planes y, i, q
constexpr int kMaxLevels = 10;
constexpr int kBandCount = 31;              // 3 * kMaxLevels + 1
constexpr int kFileTrailerBytes = 2048;     // zero bytes that follow a file image in its buffer

struct PlaneHeader {
  int32_t levelOffset;
  int16_t bandMax[kBandCount];
  int16_t bandMin[kBandCount];
  int16_t bandLevels[kBandCount];
  int32_t uncodedLevels;
  int32_t nextPlaneOffset;
  int32_t restartOffset;  // only a value above 0 counts as present
};

// Adaptive frequency model of the arithmetic code (shared with the encoder, which mirrors it).
struct ArithModel {
  int32_t charCount;    // n, the plane's alphabetSize
  int32_t symbolCount;  // n + 1
  int32_t endSymbol;    // n + 1
  int32_t charToIndex[256];
  uint8_t indexToChar[258];
  int16_t freq[258];
  int16_t cumFreq[258];  // cumFreq[s] = sum of freq[t] for t > s
};

struct DecoderState {
  // Buffers and cursor.
  int16_t* planeY;
  int16_t* planeI;
  int16_t* planeQ;
  uint8_t* outputPixels;  // while planes decode: the file image, origin of file offsets
  const uint8_t* cursor;

  // Header values.
  char versionTag[8];
  uint16_t headerLength;
  int32_t width;
  int32_t height;
  uint16_t colourType;
  uint16_t levels;
  PlaneHeader planes[3];

  // Derived values. Sizes that can exceed 32 bits for a hostile header are kept wide.
  int32_t paddedWidth;
  int32_t paddedHeight;
  int64_t planeSamples;
  uint16_t bitsPerPixel;
  uint16_t rowPad;
  int64_t bitsSize;
  uint16_t rowPad8;

  // Entropy decoder.
  int32_t codeValue;
  int32_t low;
  int32_t high;
  int16_t bitBuffer;
  int16_t bitsToGo;
  const uint8_t* readLimit;  // the bit reader delivers zero bits at and past this address
  uint16_t alphabet[256];
  ArithModel model;

  // Extent of the file image being decoded: the bytes of the file (the trailer follows them).
  const uint8_t* fileImage;
  uint32_t fileSize;

  // Run flags and display hand-over.
  int32_t incrementalDisplay;
  int32_t dither;
  HWND pluginWindow;
  BITMAPINFO* previewHeader;  // 40-byte header + 256 colour entries

  // Preview palette (incremental display on palette displays).
  uint8_t previewPalette[256 * 3];
  void* previewPaletteHandle;
  void* previousPalette;

  // Why the last decode was refused: one line, set where the failure was found; null when none.
  const char* failureReason;
};

extern DecoderState TheDecoder;

// Nonzero while decoded images must be 256-colour palette images painted with a palette.
// Set when the module is loaded; cleared for good on a display of more than 12 bits per pixel.
extern int paletteDisplay;

// Records the reason of a failure unless an earlier one is already recorded (the first failure wins).
void NoteDecodeFailure(const char* reason);
