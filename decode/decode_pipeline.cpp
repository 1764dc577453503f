// Decode entry and plane sequence: DecodeToDib lays out the DIB around DecodeImage, which decodes
// the planes in order, has them reconstructed into pixel rows and, for palette output, reduced.
#include <cstring>

#include "decode/decode.h"
#include "memory/block_memory.h"
#include "reconstruct/reconstruct.h"

namespace quorvane {

namespace {

// The coefficient planes of the file. A colour image's three planes have a stream and a model each;
// with a task runner they decode side by side, planes i and q on copies of the record, and the
// record is then left as the decode in order leaves it (the planes, the registers of plane q's
// stream, the first failure in plane order). Without previews each plane's levels but the finest
// are then undone in the same task, so that those of i and q overlap the longer decode of y.
// Where there are threads enough, plane y's streams are decoded on threads of their own while
// another walks their symbols into the plane (PlanePipeline): the walk and, for a file with a
// restart stream, its two streams overlap (on two threads: the restart stream beside the walk of
// the first). The pipeline's tasks come first in the batch and must
// all run at once, so it is used only when there is a thread for each of them.
uint16_t DecodePlanes(DecoderState& d) {
  if (ParseHeader(d, kPlaneY)) return 1;
  const bool colour = d.colourType == kColourTypeColour;
  const int threads = d.tasks ? d.tasks->threads : 1;
  const bool plain = d.incrementalDisplay != 1;
  // Plane y alone would wait for the walk's thread on two threads; i and q are then better beside y.
  // A plane y with a restart stream takes a producer for each stream and the walk from three
  // threads on; on two (or on two beside i and q) the walk decodes the first stream itself while a
  // producer decodes the restart stream.
  const bool restart = d.planes[0].restartOffset > 0;
  const bool everyStream = threads >= (colour ? 3 : 2) && threads >= 1 + (restart ? 2 : 1);
  const bool besideRestart = !everyStream && restart && threads >= 2;
  const bool pipelined = everyStream || besideRestart;
  if (!pipelined && (!colour || threads <= 1)) {
    if (DecodeCoefficients(d, kPlaneY)) return 1;
    return colour && (DecodePlane(d, kPlaneI) || DecodePlane(d, kPlaneQ)) ? 1 : 0;
  }
  PlanePipeline* pipeline = nullptr;
  if (pipelined) {
    pipeline = BeginPlanePipeline(d, kPlaneY, besideRestart);
    if (!pipeline) return 1;
  }
  const int producers = pipeline ? PipelineStreams(*pipeline) : 0;
  DecoderState* chroma = nullptr;
  if (colour) {
    chroma = static_cast<DecoderState*>(AllocBlock(d.heap, 2 * sizeof(DecoderState), false));
    if (!chroma) {
      EndPlanePipeline(d, pipeline);
      NoteDecodeFailure(d, "not enough memory for a coefficient plane");
      return 1;
    }
    chroma[0] = d;
    chroma[1] = d;
  }
  uint16_t failed[3] = {0, 0, 0};
  uint16_t reconstructionFailed[3] = {0, 0, 0};
  // Tasks: plane y's producers, then plane y (its walk, or its whole decode), then i and q.
  RunTasks(d.tasks, producers + (colour ? 3 : 1), [&](int k) {
    if (k < producers) {
      ProducePipelineSymbols(*pipeline, k);
      return;
    }
    const int p = k - producers;
    DecoderState& s = p == 0 ? d : chroma[p - 1];
    const char letter = p == 0 ? kPlaneY : p == 1 ? kPlaneI : kPlaneQ;
    failed[p] = p == 0   ? (pipeline ? WalkPipelineSymbols(d, *pipeline, kPlaneY) : DecodeCoefficients(d, kPlaneY))
                         : DecodePlane(s, letter);
    if (!failed[p] && plain) {
      int16_t* plane = p == 0 ? s.planeY : p == 1 ? s.planeI : s.planeQ;
      reconstructionFailed[p] = ReconstructCoarseLevels(s, plane, letter);
    }
  });
  EndPlanePipeline(d, pipeline);
  if (colour) {
    d.planeI = chroma[0].planeI;
    d.planeQ = chroma[1].planeQ;
    d.readPastEnd |= chroma[0].readPastEnd | chroma[1].readPastEnd;
    const DecoderState& last = chroma[1];
    d.codeValue = last.codeValue;
    d.low = last.low;
    d.high = last.high;
    d.bitBuffer = last.bitBuffer;
    d.bitsToGo = last.bitsToGo;
    d.cursor = last.cursor;
    std::memcpy(d.alphabet, last.alphabet, sizeof d.alphabet);
    d.model = last.model;
    d.symbolsDecoded = last.symbolsDecoded;
    if (!failed[0]) {
      for (int p = 1; p < 3; ++p) {
        if (failed[p]) {
          NoteDecodeFailure(d, chroma[p - 1].failureReason);
          break;
        }
      }
    }
    FreeBlock(d.heap, chroma);
  }
  if (failed[0] || failed[1] || failed[2]) return 1;
  if (reconstructionFailed[0] || reconstructionFailed[1] || reconstructionFailed[2]) {
    NoteDecodeFailure(d, "not enough memory to reconstruct the image");
    return 1;
  }
  d.coarseLevelsDone = plain ? 1 : 0;
  return 0;
}

}  // namespace

uint16_t DecodeImage(DecoderState& d, const uint8_t* fileImage, uint32_t fileSize, uint8_t* pixelRows,
                     int32_t* widthOut, int32_t* heightOut, uint8_t* paletteBuffer, int ditherRequested,
                     int incrementalRequested) {
  d.failureReason = nullptr;
  d.readPastEnd = 0;
  d.coarseLevelsDone = 0;
  d.dither = d.paletteDisplay && ditherRequested ? 1 : 0;
  d.incrementalDisplay = incrementalRequested ? 1 : 0;
  d.fileImage = fileImage;
  d.fileSize = fileSize;
  // Past the file the bit reader delivers zero bits, which is what a buffer's zero trailer holds.
  d.readLimit = fileImage + fileSize;
  d.outputPixels = const_cast<uint8_t*>(fileImage);
  d.cursor = fileImage;

  if (DecodePlanes(d)) {
    ReleasePlanes(d);
    return 1;
  }
  return FinishDecodedImage(d, pixelRows, widthOut, heightOut, paletteBuffer);
}

uint16_t FinishDecodedImage(DecoderState& d, uint8_t* pixelRows, int32_t* widthOut, int32_t* heightOut,
                            uint8_t* paletteBuffer) {
  d.outputPixels = pixelRows;
  if (ReconstructImage(d, pixelRows)) {
    NoteDecodeFailure(d, "not enough memory to reconstruct the image");
    ReleasePlanes(d);
    return 1;
  }
  *widthOut = d.width;
  *heightOut = d.height;
  if (d.scaleShift > 0 && LevelsToUndo(d) < d.levels) return 0;  // the caller takes the reduced planes
  if (paletteBuffer && (d.paletteDisplay || d.colourType == kColourTypeGrey)) {
    if (ReduceImageColors(d, paletteBuffer)) {
      NoteDecodeFailure(d, "not enough memory to reduce the image to 256 colours");
      ReleasePlanes(d);
      return 1;
    }
  }
  ReleasePlanes(d);
  return 0;
}

size_t DibBytes(const ImageHeader& header, bool paletteOutput) {
  // The 24-bit rows of a colour image are written before a palette reduction, so they always fit.
  return sizeof(DibHeader) + (paletteOutput ? kDibColourTableBytes : 0) + size_t(header.bitsSize);
}

int DecodeToDib(DecoderState& d, const uint8_t* fileImage, uint32_t fileSize, uint8_t* dib, int16_t imageBitsPerPixel,
                int ditherRequested, int incrementalRequested) {
  d.failureReason = nullptr;
  d.previewHeader = static_cast<DibInfo*>(AllocBlock(d.heap, sizeof(DibInfo), false));
  if (!d.previewHeader) {
    NoteDecodeFailure(d, "not enough memory for the preview bitmap header");
    return 1;
  }
  for (int i = 0; i < 256; ++i) d.previewHeader->colours[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};

  DibHeader header{};
  header.biSize = sizeof(DibHeader);
  header.biPlanes = 1;
  header.biBitCount = uint16_t(d.paletteDisplay ? 8 : imageBitsPerPixel);
  header.biCompression = kDibUncompressed;

  uint8_t* palette = nullptr;
  uint8_t* pixelRows = dib + sizeof(DibHeader);
  if (d.paletteDisplay || imageBitsPerPixel < 12) {
    // Zero-filled: a reduction to fewer than 256 colours leaves the later entries as they were, and
    // they reach the colour table.
    palette = static_cast<uint8_t*>(AllocBlock(d.heap, 768, true));
    if (!palette) {
      FreeBlock(d.heap, d.previewHeader);
      d.previewHeader = nullptr;
      NoteDecodeFailure(d, "not enough memory for the palette");
      return 1;
    }
    pixelRows += kDibColourTableBytes;
  }

  int32_t w = 0, h = 0;
  const uint16_t result = DecodeImage(d, fileImage, fileSize, pixelRows, &w, &h, palette, ditherRequested,
                                      incrementalRequested);
  header.biWidth = w;
  header.biHeight = h;
  std::memcpy(dib, &header, sizeof header);
  if (header.biBitCount == 8 && palette) {
    DibColour* table = reinterpret_cast<DibColour*>(dib + sizeof(DibHeader));
    for (int i = 0; i < 256; ++i) table[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2], 0};
  }
  FreeBlock(d.heap, d.previewHeader);
  d.previewHeader = nullptr;
  FreeBlock(d.heap, palette);
  return result;
}

}  // namespace quorvane
