// A plane's coefficient walk that stops where its bytes run out and goes on when more arrive: the
// decoder of a file that is still arriving (decode/stream_decoder.cpp). The walk is the one of
// coefficient_decoder.cpp; this record is what it keeps between the calls.
#pragma once

#include <cstdint>

#include "codec/decoder_state.h"
#include "codec/fast_arith.h"

namespace quorvane {

// True when every symbol the decoder has taken so far is fixed by the bytes before `end`, whatever
// follows them: the code register's bits from `end` on (zeros here) can take any value without
// leaving the interval [low, high]. Each decision of the decoder is monotonic in the code value and
// the final interval lies inside the one of every symbol before it, so none of them could differ.
inline bool StreamDetermined(const fast_arith::Decoder& decoder, const uint8_t* end) {
  const uint64_t knownBits = decoder.start < end ? uint64_t(end - decoder.start) * 8 : 0;
  if (decoder.consumed <= knownBits) return true;
  const uint64_t unknownBits = decoder.consumed - knownBits;
  if (unknownBits > 16) return false;
  return decoder.code + ((uintptr_t(1) << unknownBits) - 1) <= decoder.high;
}

// The last point of a walk at which everything decoded was fixed by the bytes given: the end of a
// band row. A walk goes on from here; a row that ran past the bytes is decoded again from its start.
struct PlaneWalk {
  bool started;     // the plane is allocated and its first stream started
  bool done;        // every position of the plane is decoded
  int level;        // the band row to decode next: level -1 is the approximation band,
  int bandInLevel;  // then upper-right, lower-left, lower-right (0 to 2) of each level
  int32_t row;
  bool approximationEnded;  // an end symbol ended the approximation band
  bool restartPending;
  int32_t readPastEnd;     // the record's flag as it was here
  uint64_t symbolsBefore;  // of the first stream, once the plane has restarted
  uint32_t streamStart;    // file offset of the current stream's first byte
  bool kept;               // a row end is kept (decoder and model): else the stream starts again
  fast_arith::Decoder decoder;
  ArithModel model;  // only the entries of the plane's alphabet are kept
  // Zero-tree bits of the levels that can have marked children (freed with the walk).
  uint8_t* treeFlags;
  // Rows are kept only near the end of the bytes: within zoneBits of it, which grows to twice the
  // longest row seen, so that the last row that fits is kept.
  uint64_t zoneBits;
};

enum class WalkResult {
  kDone,     // the plane is complete; with lastBytes false, fixed by the bytes given
  kWaiting,  // the bytes ran out: the walk is at its last fixed row and waits for more
  kFailed,   // no memory (d.failureReason says so)
};

// Goes on with the walk of `plane` over the bytes before d.readLimit, from where `walk` stands (a
// zeroed record: the start of the plane, right after ParseHeader). With lastBytes the bytes given
// are all there are: the walk then runs to the end as DecodeCoefficients does, with zero bits past
// them, and notes a read past the end in d.readPastEnd. The file image (d.fileImage) may move
// between calls; its first d.fileSize bytes must stay the same.
[[nodiscard]] WalkResult ResumeCoefficients(DecoderState& d, char plane, PlaneWalk& walk, bool lastBytes);
// Frees what a walk holds (its tree bits, from d's heap; the plane belongs to the record).
void ReleasePlaneWalk(const DecoderState& d, PlaneWalk& walk);

}  // namespace quorvane
