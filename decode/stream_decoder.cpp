// The decode of a file that is still arriving: its bytes, the planes' walks over them, the levels
// undone in place and the previews, in the order and with the pixels of a whole file's decode.
#include "decode/stream_decoder.h"

#include <algorithm>
#include <cstring>

#include "memory/block_memory.h"
#include "reconstruct/reconstruct.h"

namespace quorvane {

namespace {

constexpr char kLetters[3] = {kPlaneY, kPlaneI, kPlaneQ};
// The header is looked for again once the bytes have doubled, from this many on (the version tag
// is looked at as soon as its 8 bytes are there); the planes are taken further once a sixteenth
// more, and at least kLeastStep, bytes have arrived. Each step then
// does work in proportion to the bytes it adds, whatever the size of the pieces.
constexpr size_t kFirstHeaderTry = 64;
constexpr size_t kLeastStep = 1024;

int16_t** PlaneSlot(DecoderState& d, int p) { return p == 0 ? &d.planeY : p == 1 ? &d.planeI : &d.planeQ; }

// Pieces of a plane the walk has completed: 0 nothing, 1 the approximation band, 1 + k also the
// detail bands of levels 0 to k - 1. Preview k needs k + 1 of them, undoing level k needs k + 2.
int CompletedPieces(const StreamDecoder& s, const DecoderState& d, int p) {
  const PlaneWalk& w = s.walks[p];
  if (w.done) return d.levels + 1;
  if (!w.started) return 0;
  const int32_t h0 = d.paddedHeight >> d.levels;
  if (w.level < 0) return w.row >= h0 ? 1 : 0;
  const bool levelComplete = w.bandInLevel == 2 && w.row >= (h0 << w.level);
  return 1 + w.level + (levelComplete ? 1 : 0);
}

int CompletedPiecesOfAll(const StreamDecoder& s, const DecoderState& d) {
  int pieces = CompletedPieces(s, d, 0);
  if (d.colourType == kColourTypeColour)
    pieces = std::min({pieces, CompletedPieces(s, d, 1), CompletedPieces(s, d, 2)});
  return pieces;
}

// Levels the reconstruction undoes in place before the pixel output (which undoes the finest).
int CoarseLevels(const DecoderState& d) {
  const int last = LevelsToUndo(d);
  return last == d.levels && last > 0 ? last - 1 : last;
}

void ReleaseGreyPreviews(StreamDecoder& s, const DecoderState& d) {
  FreeBlock(d.heap, s.greyLowBand);
  FreeBlock(d.heap, s.greyRows);
  s.greyLowBand = nullptr;
  s.greyRows = nullptr;
}

size_t PaddedRow(size_t bytes) { return (bytes + 3) & ~size_t(3); }

// The grey preview of level g of a colour file from plane y alone: its low band with g levels
// undone, on a copy that grows a level at a time (the plane itself is undone only with the others).
// False when the decode must stop.
bool ShowGreyPreview(StreamDecoder& s, DecoderState& d, int g) {
  const int L = d.levels;
  const int32_t h0 = d.paddedHeight >> L, w0 = d.paddedWidth >> L;
  const size_t stride = size_t(d.paddedWidth) >> 1;  // the largest low band previewed is half the plane
  if (!s.greyLowBand) {
    s.greyLowBand =
        static_cast<int16_t*>(AllocBlock(d.heap, stride * size_t(d.paddedHeight >> 1) * sizeof(int16_t), false));
    s.greyRows = static_cast<uint8_t*>(AllocBlock(d.heap, PaddedRow(stride) * size_t(d.paddedHeight >> 1), true));
    if (!s.greyLowBand || !s.greyRows) {
      ReleaseGreyPreviews(s, d);
      NoteDecodeFailure(d, "not enough memory for the previews");
      return false;
    }
    for (int32_t r = 0; r < h0; ++r)
      std::memcpy(s.greyLowBand + size_t(r) * stride, d.planeY + int64_t(r) * d.paddedWidth, size_t(w0) * 2);
    s.greyLevels = 0;
  }
  const int codedLevels = L - d.planes[0].uncodedLevels;
  for (; s.greyLevels < g; ++s.greyLevels) {
    const int k = s.greyLevels;
    const int32_t hk = h0 << k, wk = w0 << k;
    // The detail bands of level k beside the low band: right of it, then the rows below.
    for (int32_t r = 0; r < 2 * hk; ++r) {
      const int32_t from = r < hk ? wk : 0;
      std::memcpy(s.greyLowBand + size_t(r) * stride + from, d.planeY + int64_t(r) * d.paddedWidth + from,
                  size_t(2 * wk - from) * 2);
    }
    const uint32_t a = uint32_t(2 * hk), b = uint32_t(2 * wk);
    const uint16_t failed = k < codedLevels ? SynthesizeLevel(s.greyLowBand, stride, a, b, d.heap)
                                            : InterpolateLevel(s.greyLowBand, stride, a, b, d.heap);
    if (failed) {
      NoteDecodeFailure(d, "not enough memory for the previews");
      return false;
    }
  }
  // As the colour conversion makes it with no chrominance: the luminance with its offset, limited.
  const int32_t h = h0 << g, w = w0 << g;
  const int16_t divisor = int16_t(1 << (L - g));
  const size_t rowBytes = PaddedRow(size_t(w));
  for (int32_t r = 0; r < h; ++r) {
    const int16_t* samples = s.greyLowBand + size_t(r) * stride;
    uint8_t* row = s.greyRows + size_t(r) * rowBytes;
    for (int32_t k = 0; k < w; ++k) row[k] = ClampSample(int16_t(samples[k] / divisor) + d.planes[0].levelOffset);
  }
  DibHeader& header = s.greyHeader.header;
  header.biSize = sizeof(DibHeader);
  header.biWidth = w;
  header.biHeight = h;
  header.biPlanes = 1;
  header.biBitCount = 8;
  header.biCompression = kDibUncompressed;
  header.biClrUsed = header.biClrImportant = 256;
  for (int n = 0; n < 256; ++n) s.greyHeader.colours[n] = {uint8_t(n), uint8_t(n), uint8_t(n), 0};
  return d.previewSink->show(d.previewSink->context, g, &s.greyHeader, s.greyRows);
}

// Undoes the levels every plane has and shows the previews they allow, as the incremental
// display does for a whole file: preview k, then level k of every plane. Before a colour file's
// chrominance has its first band, plane y's previews are shown in grey. False when the decode
// must stop.
bool Advance(StreamDecoder& s, DecoderState& d) {
  const int last = LevelsToUndo(d), coarse = CoarseLevels(d);
  const bool colour = d.colourType == kColourTypeColour;
  const int pieces = CompletedPiecesOfAll(s, d);
  if (s.showing && colour && pieces == 0 && s.previewsShown == 0) {
    const int yPieces = CompletedPieces(s, d, 0);
    for (; s.greyShown < last && yPieces >= s.greyShown + 1; ++s.greyShown)
      if (!ShowGreyPreview(s, d, s.greyShown)) return false;
    return true;
  }
  ReleaseGreyPreviews(s, d);
  for (;;) {
    if (s.showing && s.previewsShown == s.levelsUndone && s.previewsShown < last && pieces >= s.previewsShown + 1) {
      d.outputPixels = s.previewRoom;
      if (!ShowLevelPreview(d, s.previewsShown)) return false;
      ++s.previewsShown;
      continue;
    }
    if (s.levelsUndone < coarse && pieces >= s.levelsUndone + 2 && (!s.showing || s.previewsShown > s.levelsUndone)) {
      for (int p = 0; p < (colour ? 3 : 1); ++p) {
        if (ReconstructPlaneLevel(d, *PlaneSlot(d, p), kLetters[p], s.levelsUndone)) {
          NoteDecodeFailure(d, "not enough memory to reconstruct the image");
          return false;
        }
      }
      ++s.levelsUndone;
      continue;
    }
    return true;
  }
}

// Points the record at the bytes as they are now (they may have moved).
void UseBytes(StreamDecoder& s, DecoderState& d) {
  d.fileImage = s.bytes;
  d.fileSize = uint32_t(s.used);
  d.readLimit = s.bytes + s.used;
}

// Walks the planes in order over the bytes given. False on failure.
bool WalkPlanes(StreamDecoder& s, DecoderState& d, bool lastBytes) {
  const int planeCount = d.colourType == kColourTypeColour ? 3 : 1;
  for (; s.plane < planeCount; ++s.plane) {
    const int p = s.plane;
    PlaneWalk& walk = s.walks[p];
    if (!walk.started) {
      if (s.header.sectionsPresent <= p) {
        // The sections that have begun since the header was last read.
        HeaderFault fault;
        (void)CheckImageHeader(s.bytes, uint32_t(s.used), &s.header, &fault);
      }
      if (s.header.sectionsPresent <= p) {
        if (!lastBytes) return true;
        // The file ends before this plane's section: the plane stays zero.
        int16_t* plane = static_cast<int16_t*>(AllocBlock(d.heap, size_t(d.planeSamples) * sizeof(int16_t), true));
        if (!plane) {
          NoteDecodeFailure(d, "not enough memory for a coefficient plane");
          return false;
        }
        *PlaneSlot(d, p) = plane;
        walk.started = walk.done = true;
        d.readPastEnd = 1;
        continue;
      }
      std::memcpy(d.parsedHeader.sectionOffset, s.header.sectionOffset, sizeof s.header.sectionOffset);
      std::memcpy(d.parsedHeader.alphabetSize, s.header.alphabetSize, sizeof s.header.alphabetSize);
      ReadPlaneSection(d, kLetters[p]);
    }
    const WalkResult result = ResumeCoefficients(d, kLetters[p], walk, lastBytes);
    if (result == WalkResult::kFailed) return false;
    if (result == WalkResult::kWaiting) return true;
  }
  return true;
}

}  // namespace

void StreamReset(StreamDecoder& s) { std::memset(&s, 0, sizeof s); }

bool StreamAppend(StreamDecoder& s, const DecoderState& d, const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFEu - s.used) return false;
  if (s.used + size > s.capacity) {
    // Doubling: every byte is copied a bounded number of times, whatever the pieces.
    size_t capacity = std::max<size_t>(s.capacity * 2, 4096);
    while (capacity < s.used + size) capacity *= 2;
    capacity = std::min<size_t>(capacity, 0xFFFFFFFFu);
    auto* bytes = static_cast<uint8_t*>(AllocBlock(d.heap, capacity, false));
    if (!bytes) return false;
    if (s.used) std::memcpy(bytes, s.bytes, s.used);
    FreeBlock(d.heap, s.bytes);
    s.bytes = bytes;
    s.capacity = capacity;
  }
  std::memcpy(s.bytes + s.used, data, size);
  s.used += size;
  return true;
}

HeaderFault StreamReadHeader(StreamDecoder& s, const char** reason) {
  HeaderFault fault;
  *reason = CheckImageHeader(s.bytes, uint32_t(s.used), &s.header, &fault);
  if (fault == HeaderFault::kTruncated && s.header.fieldsComplete && s.header.sectionsPresent >= 1) {
    fault = HeaderFault::kNone;
  }
  if (fault == HeaderFault::kNone) {
    // A plane whose section has not yet arrived has not had its uncoded levels checked.
    for (int p = 0; p < s.header.planeCount(); ++p) {
      const int32_t uncoded = s.header.planes[p].uncodedLevels;
      if (uncoded < 0 || uncoded > s.header.levels) {
        *reason = "uncoded levels of a plane outside 0 to levels";
        return HeaderFault::kBadHeader;
      }
    }
    *reason = nullptr;
    s.headerKnown = true;
    s.nextStepAt = s.used;
    return fault;
  }
  if (fault == HeaderFault::kTruncated) s.nextStepAt = std::max(s.used * 2, kFirstHeaderTry);
  return fault;
}

uint16_t StreamStart(StreamDecoder& s, DecoderState& d) {
  d.failureReason = nullptr;
  d.readPastEnd = 0;
  d.coarseLevelsDone = 0;
  d.incrementalDisplay = 0;
  UseBytes(s, d);
  d.outputPixels = s.bytes;
  d.parsedHeader = s.header;
  ReadPlaneSection(d, kPlaneY);  // the header values; the walk reads plane y's alphabet again
  if (d.previewSink && d.previewHeader && LevelsToUndo(d) > 0) {
    s.previewRoom = static_cast<uint8_t*>(AllocBlock(d.heap, size_t(d.bitsSize), true));
    if (!s.previewRoom) {
      NoteDecodeFailure(d, "not enough memory for the previews");
      return 1;
    }
    d.outputPixels = s.previewRoom;
    s.showing = StartLevelPreviews(d);
  }
  return 0;
}

uint16_t StreamDecodeAvailable(StreamDecoder& s, DecoderState& d) {
  UseBytes(s, d);
  if (!WalkPlanes(s, d, false) || !Advance(s, d)) return 1;
  size_t step = std::max(kLeastStep, s.used / 16);
  // A walk waits at its checkpoint; the row from there is decoded again next time, so the bytes
  // after the checkpoint at least double first (a row may be long: a very wide picture's).
  if (s.plane < 3 && s.walks[s.plane].started && !s.walks[s.plane].done) {
    const PlaneWalk& walk = s.walks[s.plane];
    const size_t kept = size_t(walk.streamStart) + (walk.kept ? size_t(walk.decoder.consumed / 8) : 0);
    if (kept < s.used) step = std::max(step, s.used - kept);
  }
  s.nextStepAt = s.used + step;
  return 0;
}

uint16_t StreamDecodeRest(StreamDecoder& s, DecoderState& d) {
  UseBytes(s, d);
  if (!WalkPlanes(s, d, true) || !Advance(s, d)) return 1;
  EndLevelPreviews(d, s.showing);
  s.showing = false;
  FreeBlock(d.heap, s.previewRoom);
  s.previewRoom = nullptr;
  d.previewSink = nullptr;
  d.coarseLevelsDone = 1;
  d.outputPixels = nullptr;
  return 0;
}

void StreamRelease(StreamDecoder& s, DecoderState& d) {
  if (s.showing) EndLevelPreviews(d, true);
  for (PlaneWalk& walk : s.walks) ReleasePlaneWalk(d, walk);
  ReleaseGreyPreviews(s, d);
  FreeBlock(d.heap, s.previewRoom);
  FreeBlock(d.heap, s.bytes);
  if (s.headerKnown) ReleasePlanes(d);
  StreamReset(s);
}

}  // namespace quorvane
