// The decoder's record and the per-plane header values of a COD file. Every function of the decode
// path works on the DecoderState its caller hands it: the module keeps one process-wide record,
// and the public library gives each decoder object its own, so decodes never meet.
#pragma once

#include <cstdint>

#include "codec/dib_layout.h"
#include "memory/block_memory.h"

namespace quorvane {

// Plane letters: the plane arguments of the parser, the coefficient decoder and the reconstruction.
constexpr char kPlaneY = 'y';
constexpr char kPlaneI = 'i';
constexpr char kPlaneQ = 'q';

constexpr uint16_t kColourTypeGrey = 61;    // '=': plane y only
constexpr uint16_t kColourTypeColour = 62;  // '>': planes y, i, q
constexpr int kMaxLevels = 10;
constexpr int kBandCount = 31;              // 3 * kMaxLevels + 1
constexpr int kFileTrailerBytes = 2048;     // zero bytes that follow a file image in the module's buffer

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

// Where the incremental display hands its previews: the module's window painter, or the library's
// progress callback. The previews' schedule, sizes, header and pixels belong to the decoder; a sink
// only shows them.
struct PreviewSink {
  void* context;
  // Once, before the first preview. header's colour table holds the palette the previews use when
  // realisePalette is set (8-bit previews: the grey ramp, or the fixed 8 x 8 x 4 palette on palette
  // displays). False when previews cannot be shown: none are then computed.
  bool (*begin)(void* context, const DibInfo* header, bool realisePalette);
  // One preview before level `level` is undone: rows bottom-up as header describes them (8-bit rows
  // are palette indices), each padded to a multiple of 4 bytes. False stops the decode.
  bool (*show)(void* context, int level, const DibInfo* header, const uint8_t* pixels);
  // Once after the last preview, also when the decode fails.
  void (*end)(void* context);
};

// Where a decode may run independent pieces of its work side by side (the library's threads). The
// module never sets one: its decodes run every piece in turn on the calling thread.
struct TaskRunner {
  void* context;
  // Calls task(taskContext, k) once for every k below count, on any of the runner's threads, and
  // returns when all have returned.
  void (*run)(void* context, int count, void (*task)(void* taskContext, int k), void* taskContext);
  int threads;  // how many tasks may run at once (at least 1)
};

// Runs body(k) for every k below count through the runner, or in order when there is none.
template <typename Body>
void RunTasks(const TaskRunner* runner, int count, const Body& body) {
  if (!runner || runner->threads <= 1 || count <= 1) {
    for (int k = 0; k < count; ++k) body(k);
    return;
  }
  runner->run(runner->context, count, [](void* c, int k) { (*static_cast<const Body*>(c))(k); },
              const_cast<Body*>(&body));
}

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
  // Set once version, size, colour type and levels are read and valid (also when a later check fails).
  bool sizeKnown;
  // Set once every header field is read and valid, whatever the plane sections' checks then say;
  // sectionsPresent counts the planes, in order, whose section and alphabet lie inside the bytes.
  bool fieldsComplete;
  int sectionsPresent;
  int planeCount() const { return colourType == kColourTypeColour ? 3 : 1; }
};

struct DecoderState {
  // Where every block of the decode comes from (null: the process's default heap), whichever thread
  // takes it: the module's global heap, the library caller's allocator.
  const BlockHeap* heap;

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
  uint64_t symbolsDecoded;  // by the last plane's walk, restart stream included

  // Extent of the file image being decoded: the bytes of the file (any trailer follows them).
  const uint8_t* fileImage;
  uint32_t fileSize;
  // Set when a plane's stream was read further past the end of the file than the code register's
  // 16 bits of lookahead: the file was cut before its planes ended.
  int32_t readPastEnd;

  // Run flags, given by the caller for each decode.
  // Threads the decode may use (null: none but the caller's); set by the library only.
  const TaskRunner* tasks;
  // Bytes from one output pixel row to the next (negative: the rows go upwards); 0: the DIB's own
  // row length, rows bottom-up from pixelRows as the module lays them out.
  intptr_t outputRowStride;
  // Nonzero: colour pixels are written in the reverse of the version's byte order.
  int32_t reverseColourOrder;
  // Set by the pipeline when each plane's levels but the finest were undone right after its
  // coefficients (the threaded decode), so that the plain reconstruction goes on from there.
  int32_t coarseLevelsDone;
  int32_t incrementalDisplay;
  int32_t dither;
  int32_t paletteDisplay;  // nonzero: decoded images become 256-colour palette images
  // A reduced-size decode: the finest scaleShift levels are not undone (0: the whole picture).
  int32_t scaleShift;

  // Incremental display: where previews go, and the preview DIB header (40 bytes + 256 colours).
  const PreviewSink* previewSink;
  // Nonzero: colour previews stay 24-bit on palette output too (the library); zero: on a palette
  // display they are mapped to the fixed 8 x 8 x 4 palette (the module).
  int32_t trueColourPreviews;
  DibInfo* previewHeader;
  uint8_t previewPalette[256 * 3];
  uint8_t* previewSideBuffer;  // for a preview larger than the output rows
  uint64_t previewSideBytes;

  // The checked header of the file being decoded.
  ImageHeader parsedHeader;

  // Why the last decode was refused: one line, set where the failure was found; null when none.
  const char* failureReason;
};

// Records the reason of a failure unless an earlier one is already recorded (the first failure wins).
inline void NoteDecodeFailure(DecoderState& d, const char* reason) {
  if (!d.failureReason) d.failureReason = reason;
}

}  // namespace quorvane
