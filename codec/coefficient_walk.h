// The coefficient walk: one plane's coded symbols become its subband coefficients, with zero
// trees, pending zeros, the binary32 dequantiser and the optional restart stream, and the
// producer of a pipelined plane's symbols. Inline, for the files that compile it for each
// instruction set (coefficient_decoder.cpp: any processor; coefficient_walk_lzcnt.cpp,
// coefficient_walk_bmi2.cpp); only they include it.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <new>
#include <thread>

#include "codec/arith_decoder.h"
#include "codec/arith_model.h"
#include "codec/codec.h"
#include "codec/fast_arith.h"
#include "codec/plane_walk.h"
#include "codec/symbol_ring.h"
#include "cpu/cpu_features.h"
#include "memory/block_memory.h"

namespace quorvane {

namespace {

constexpr int16_t kZeroTreeRoot = -127;

// Each bit of a byte doubled: the tree bits of sixteen positions from those of their eight parents.
constexpr std::array<uint16_t, 256> PairedBits() {
  std::array<uint16_t, 256> table{};
  for (int b = 0; b < 256; ++b)
    for (int k = 0; k < 8; ++k)
      if ((b >> k) & 1) table[size_t(b)] = uint16_t(table[size_t(b)] | (3u << (2 * k)));
  return table;
}
constexpr std::array<uint16_t, 256> kPairedBits = PairedBits();

struct Dequantiser {
  float positiveStep;
  float negativeStep;
};

Dequantiser BandDequantiser(const PlaneHeader& plane, int b) {
  if (plane.bandLevels[b] == 0) return {0.0f, 0.0f};
  const float levels = float(plane.bandLevels[b]);
  return {float(plane.bandMax[b]) / levels, -(float(plane.bandMin[b]) / levels)};
}

// k x step, formed exactly, truncated toward zero, kept in its low 16 bits.
inline int16_t Dequantise(const Dequantiser& q, int32_t k) {
  const double product = double(k) * double(k > 0 ? q.positiveStep : q.negativeStep);
  return int16_t(uint16_t(uint32_t(int32_t(product))));
}

// The stored value of each character of the plane's alphabet in one band: the dequantised level;
// in a detail band the zero-tree root level stores 0 and is flagged.
struct BandValues {
  int16_t value[256];
  uint8_t root[256];
  void Build(const DecoderState& d, const Dequantiser& q, int32_t charCount, bool detail) {
    for (int32_t ch = 0; ch < charCount; ++ch) {
      const int32_t k = int32_t(d.alphabet[ch]) - 128;
      root[ch] = detail && k == kZeroTreeRoot;
      value[ch] = root[ch] ? 0 : Dequantise(q, k);
    }
  }
};

// A fresh model and decoder at the stream that starts at d.cursor.
void StartStream(DecoderState& d, fast_arith::Decoder& decoder) {
  ResetModel(d.model, d.model.charCount);
  decoder.Begin(d.cursor, d.readLimit, d.model);
}

struct Band {
  int32_t firstRow, rows, firstColumn, columns, index;
};

// The detail bands of level j in decoding order: upper-right, lower-left, lower-right.
void DetailBands(int levels, int32_t w0, int32_t h0, int j, Band out[3]) {
  const int32_t wj = w0 << j, hj = h0 << j;
  const int base = 3 * (levels - j);
  out[0] = {0, hj, wj, wj, base - 2};
  out[1] = {hj, hj, 0, wj, base - 3};
  out[2] = {hj, hj, wj, wj, base - 1};
}

// After an early end of the plane every position not yet visited is 0: those that zero-tree roots
// marked stand for zeros, and the others were never written. The plane is not zero-filled when it
// is allocated, so they are written here.
void ZeroUnvisitedFrom(int16_t* plane, int32_t stride, int levels, int32_t w0, int32_t h0, int level,
                       int bandInLevel, int32_t row, int32_t column) {
  for (int j = level; j < levels; ++j) {
    Band bands[3];
    DetailBands(levels, w0, h0, j, bands);
    for (int n = (j == level ? bandInLevel : 0); n < 3; ++n) {
      const Band& band = bands[n];
      const bool firstBand = j == level && n == bandInLevel;
      for (int32_t r = firstBand ? row : 0; r < band.rows; ++r) {
        const int32_t from = (firstBand && r == row) ? column : 0;
        std::memset(plane + int64_t(band.firstRow + r) * stride + band.firstColumn + from, 0,
                    size_t(band.columns - from) * sizeof(int16_t));
      }
    }
  }
}

// Bits of a stream that starts at start which lie before end.
uint64_t BitsBefore(const uint8_t* start, const uint8_t* end) { return start < end ? uint64_t(end - start) * 8 : 0; }

// Notes a stream whose symbols depend on bits past the end of the file: the file ended before the
// plane did. Reading past the end alone is no sign of it: the code register looks up to 16 bits
// ahead of the symbols, and a whole file's last stream ends inside that lookahead.
void NoteReadPastEnd(DecoderState& d, const fast_arith::Decoder& decoder) {
  if (!StreamDetermined(decoder, d.fileImage + d.fileSize)) d.readPastEnd = 1;
}

// The model's entries that the plane's alphabet uses, for a walk's checkpoint.
void CopyModelEntries(ArithModel& to, const ArithModel& from) {
  const int32_t n = from.charCount;
  to.charCount = from.charCount;
  to.symbolCount = from.symbolCount;
  to.endSymbol = from.endSymbol;
  std::memcpy(to.charToIndex, from.charToIndex, size_t(n) * sizeof(int32_t));
  std::memcpy(to.indexToChar, from.indexToChar, size_t(n + 2));
  std::memcpy(to.freq, from.freq, size_t(n + 2) * sizeof(int16_t));
  std::memcpy(to.cumFreq, from.cumFreq, size_t(n + 2) * sizeof(int16_t));
}

// A decoder kept at a checkpoint, moved to the file image's current place, with its bit window
// filled again from the bytes now given (at the checkpoint it may have held zeros past them).
void RebaseDecoder(fast_arith::Decoder& decoder, const uint8_t* start, const uint8_t* limit) {
  const int used = int(decoder.consumed % 8);
  decoder.start = start;
  decoder.limit = limit;
  decoder.next = start + decoder.consumed / 8;
  decoder.window = 0;
  decoder.available = 0;
  decoder.Fill();
  decoder.window <<= used;
  decoder.available -= used;
}

// The walk takes its symbols as characters of the plane's alphabet, or kEndOfStream, from one of
// two sources with the same sequence: the arithmetic decoder on the walk's own thread, or the
// rings that producer threads fill (symbol_ring.h).
constexpr int32_t kEndOfStream = -1;

struct InlineSymbols {
  static constexpr bool kResumable = false;
  DecoderState& d;
  ArithModel& model;
  fast_arith::Decoder decoder;
  uint64_t symbolsBefore = 0;  // of the first stream, when the plane restarts
  int32_t endSymbol;

  explicit InlineSymbols(DecoderState& state) : d(state), model(state.model), endSymbol(state.model.endSymbol) {
    StartStream(d, decoder);
  }
  int32_t Next() {
    const int32_t s = decoder.Symbol(model);
    if (s == endSymbol) return kEndOfStream;
    const uint8_t ch = model.indexToChar[s];
    decoder.Update(model, s);
    return ch;
  }
  void Restart(uint32_t restartOffset) {
    symbolsBefore += decoder.symbols;
    NoteReadPastEnd(d, decoder);
    d.cursor = d.fileImage + restartOffset;
    StartStream(d, decoder);
  }
  void Finish() {
    NoteReadPastEnd(d, decoder);
    decoder.Store(d);
    d.symbolsDecoded = symbolsBefore + decoder.symbols;
  }
};

struct RingSymbols {
  static constexpr bool kResumable = false;
  SymbolRing* rings[2];
  int stream = 0;
  SymbolRing::Reader reader;

  explicit RingSymbols(PlanePipeline& pipeline) : rings{&pipeline.rings[0], &pipeline.rings[1]}, reader(rings[0]) {}
  int32_t Next() {
    const int entry = reader.Take();
    return entry == SymbolRing::kEnd ? kEndOfStream : entry;
  }
  void Restart(uint32_t) {
    reader.Close();
    reader = SymbolRing::Reader(rings[++stream]);
  }
  void Finish() { reader.Close(); }
};

// The first stream decoded on the walk's thread, the restart stream taken from the ring its
// producer fills on another (PlanePipeline::firstOnWalk).
struct BesideRestartSymbols {
  static constexpr bool kResumable = false;
  InlineSymbols first;
  PlanePipeline& pipeline;
  SymbolRing::Reader reader;
  bool onRing = false;

  BesideRestartSymbols(DecoderState& d, PlanePipeline& p) : first(d), pipeline(p), reader(&p.rings[1]) {}
  int32_t Next() {
    if (!onRing) return first.Next();
    const int entry = reader.Take();
    return entry == SymbolRing::kEnd ? kEndOfStream : entry;
  }
  void Restart(uint32_t) {
    NoteReadPastEnd(first.d, first.decoder);
    pipeline.firstSymbols = first.decoder.symbols;
    onRing = true;
  }
  void Finish() {
    if (onRing) {
      reader.Close();
      return;
    }
    first.Finish();
    pipeline.walkEndedInFirst = true;
  }
};

// The symbols of a walk over bytes that are still arriving (plane_walk.h): the arithmetic decoder
// on the walk's thread, started from where the walk last stopped, which keeps a checkpoint at the
// end of the band rows near the end of the bytes whose symbols the bytes fix. With lastBytes the
// bytes given are all there are, and nothing is checked.
struct ResumableSymbols {
  static constexpr bool kResumable = true;
  DecoderState& d;
  ArithModel& model;
  PlaneWalk& walk;
  const bool checking;
  fast_arith::Decoder decoder;
  uint64_t symbolsBefore;
  int32_t endSymbol;
  bool fixedSoFar = true;  // no stream of this call has left the bytes given
  uint64_t rowStartBits;   // decoder.consumed when the current row began

  ResumableSymbols(DecoderState& state, PlaneWalk& w, bool lastBytes)
      : d(state), model(state.model), walk(w), checking(!lastBytes), symbolsBefore(w.symbolsBefore),
        endSymbol(state.model.endSymbol) {
    if (!walk.kept) {
      // Nothing kept yet: the stream starts again.
      d.cursor = d.fileImage + walk.streamStart;
      StartStream(d, decoder);
    } else {
      decoder = walk.decoder;
      RebaseDecoder(decoder, d.fileImage + walk.streamStart, d.readLimit);
      CopyModelEntries(model, walk.model);
    }
    rowStartBits = decoder.consumed;
  }
  int32_t Next() {
    const int32_t s = decoder.Symbol(model);
    if (s == endSymbol) return kEndOfStream;
    const uint8_t ch = model.indexToChar[s];
    decoder.Update(model, s);
    return ch;
  }
  void Restart(uint32_t restartOffset) {
    symbolsBefore += decoder.symbols;
    NoteReadPastEnd(d, decoder);
    fixedSoFar = fixedSoFar && StreamDetermined(decoder, d.readLimit);
    d.cursor = d.fileImage + restartOffset;
    StartStream(d, decoder);
  }
  void Finish() {
    NoteReadPastEnd(d, decoder);
    decoder.Store(d);
    d.symbolsDecoded = symbolsBefore + decoder.symbols;
  }
  // At the end of the plane: everything decoded is fixed by the bytes given.
  bool Fixed() const { return !checking || (fixedSoFar && StreamDetermined(decoder, d.readLimit)); }
  // At the end of a row: false when its symbols are not fixed by the bytes given (the walk then goes
  // back to its checkpoint); near the end of the bytes the position of the next row is kept.
  bool RowFixed(int level, int band, int32_t nextRow, bool approximationEnded, bool restartPending) {
    if (!checking) return true;
    const uint64_t knownBits = BitsBefore(decoder.start, d.readLimit);
    if (!fixedSoFar || decoder.consumed > knownBits) return false;
    if (decoder.consumed >= rowStartBits && 2 * (decoder.consumed - rowStartBits) > walk.zoneBits)
      walk.zoneBits = 2 * (decoder.consumed - rowStartBits);
    rowStartBits = decoder.consumed;
    if (knownBits - decoder.consumed < walk.zoneBits) {
      walk.level = level;
      walk.bandInLevel = band;
      walk.row = nextRow;
      walk.approximationEnded = approximationEnded;
      walk.restartPending = restartPending;
      walk.readPastEnd = d.readPastEnd;
      walk.symbolsBefore = symbolsBefore;
      walk.streamStart = uint32_t(decoder.start - d.fileImage);
      walk.decoder = decoder;
      walk.kept = true;
      CopyModelEntries(walk.model, model);
    }
    return true;
  }
};

// What DecodeCoefficientsBody returns besides 0 (done) and 1 (failed): a resumable walk's bytes
// ran out (plane_walk.h).
constexpr uint16_t kWalkWaiting = 2;

// The whole walk, inlined into each instruction-set form below. A resumable walk starts where
// `walk` stands and may stop at the end of a band row; the other forms have none of it.
template <typename Symbols, typename MakeSymbols>
inline __attribute__((always_inline)) uint16_t DecodeCoefficientsBody(DecoderState& d, char planeLetter,
                                                                      const MakeSymbols& makeSymbols,
                                                                      PlaneWalk* walk = nullptr) {
  const int p = planeLetter == kPlaneY ? 0 : planeLetter == kPlaneI ? 1 : 2;
  int16_t** slot = p == 0 ? &d.planeY : p == 1 ? &d.planeI : &d.planeQ;
  const PlaneHeader& header = d.planes[p];

  const int L = d.levels;
  const int32_t stride = d.paddedWidth;
  const int32_t w0 = d.paddedWidth >> L, h0 = d.paddedHeight >> L;
  const int32_t markLimit = L - header.uncodedLevels;
  bool restartPending = header.restartOffset > 0;
  const bool resuming = Symbols::kResumable && walk->started;

  // Every position is written once (decoded, a zero of a tree, or zeroed after an early end), so the
  // plane needs no zero fill. Zero trees are followed through a bit per position of the levels that
  // can have marked children: 1 for a root or a position inside a tree. A position of level j >= 1
  // below markLimit lies in a tree exactly when its parent (row / 2, column / 2 of the same band one
  // level up) has that bit set, which is what marking its descendants with -126 would have said.
  // Each band's bits start a row on a byte, so that the eight parents of sixteen positions are one byte.
  int16_t* plane =
      resuming ? *slot : static_cast<int16_t*>(AllocBlock(d.heap, size_t(d.planeSamples) * sizeof(int16_t), false));
  if (!plane) {
    NoteDecodeFailure(d, "not enough memory for a coefficient plane");
    return 1;
  }
  *slot = plane;
  uint8_t* treeFlags = nullptr;
  uint8_t* bandFlags[kMaxLevels][3] = {};
  size_t flagRowBytes[kMaxLevels] = {};
  if (markLimit >= 2) {
    size_t bytes = 0;
    for (int j = 0; j + 1 < markLimit; ++j) {
      flagRowBytes[j] = (size_t(w0 << j) + 7) / 8;
      bytes += 3 * flagRowBytes[j] * size_t(h0 << j);
    }
    treeFlags = resuming ? walk->treeFlags : static_cast<uint8_t*>(AllocBlock(d.heap, bytes, true));
    if (!treeFlags) {
      NoteDecodeFailure(d, "not enough memory for a coefficient plane");
      return 1;
    }
    uint8_t* next = treeFlags;
    for (int j = 0; j + 1 < markLimit; ++j)
      for (int n = 0; n < 3; ++n) {
        bandFlags[j][n] = next;
        next += flagRowBytes[j] * size_t(h0 << j);
      }
  }

  int startLevel = -1, startBand = 0;  // level -1: the approximation band
  int32_t startRow = 0;
  bool approximationEnded = false;
  if constexpr (Symbols::kResumable) {
    if (!resuming) {
      walk->started = true;
      walk->treeFlags = treeFlags;
      walk->level = -1;
      walk->restartPending = restartPending;
      walk->readPastEnd = d.readPastEnd;
      walk->streamStart = uint32_t(d.cursor - d.fileImage);
      walk->zoneBits = 4096;
    }
    startLevel = walk->level;
    startBand = walk->bandInLevel;
    startRow = walk->row;
    approximationEnded = walk->approximationEnded;
    restartPending = walk->restartPending;
    d.readPastEnd = walk->readPastEnd;
  }
  Symbols symbols = makeSymbols();
  const int32_t charCount = d.model.charCount;
  BandValues values;

  // Approximation band: every level is an ordinary level; an end symbol ends only this band.
  if (startLevel < 0) {
    values.Build(d, BandDequantiser(header, 3 * L), charCount, false);
    bool ended = approximationEnded;
    for (int32_t r = startRow; r < h0; ++r) {
      int16_t* line = plane + int64_t(r) * stride;
      int32_t c = 0;
      for (; c < w0 && !ended; ++c) {
        const int32_t ch = symbols.Next();
        if (ch == kEndOfStream) {
          ended = true;
          break;
        }
        line[c] = values.value[ch];
      }
      if (ended) std::memset(line + c, 0, size_t(w0 - c) * sizeof(int16_t));
      if constexpr (Symbols::kResumable) {
        approximationEnded = ended;
        if (!symbols.RowFixed(-1, 0, r + 1, ended, restartPending)) return kWalkWaiting;
      }
    }
    startLevel = 0;
    startBand = 0;
    startRow = 0;
  }

  // Detail bands, coarsest level first.
  bool planeEnded = false;
  for (int j = startLevel; j < L && !planeEnded; ++j) {
    Band bands[3];
    DetailBands(L, w0, h0, j, bands);
    const bool inTrees = j >= 1 && j < markLimit;    // positions that may lie inside a zero tree
    const bool keepFlags = j + 1 < markLimit;        // children that may lie inside one
    for (int n = (j == startLevel ? startBand : 0); n < 3 && !planeEnded; ++n) {
      const Band& band = bands[n];
      values.Build(d, BandDequantiser(header, band.index), charCount, true);
      const int32_t firstRow = j == startLevel && n == startBand ? startRow : 0;
      for (int32_t r = firstRow; r < band.rows && !planeEnded; ++r) {
        const int32_t u = band.firstRow + r;
        int16_t* line = plane + int64_t(u) * stride + band.firstColumn;
        const uint8_t* parents = inTrees ? bandFlags[j - 1][n] + size_t(r / 2) * flagRowBytes[j - 1] : nullptr;
        uint8_t* own = keepFlags ? bandFlags[j][n] + size_t(r) * flagRowBytes[j] : nullptr;
        // A row decoded again after its bytes ran out starts from clear bits.
        if constexpr (Symbols::kResumable)
          if (own) std::memset(own, 0, flagRowBytes[j]);
        // One position that is not inside a tree: its symbol. False when the plane ends there.
        const auto decodeAt = [&](int32_t c) -> bool {
          int32_t ch = symbols.Next();
          if (ch == kEndOfStream) {
            if (restartPending) {
              restartPending = false;
              symbols.Restart(uint32_t(header.restartOffset));
              ch = symbols.Next();
            }
            // The plane ends at an end symbol, also when it is the first symbol of the restart stream.
            if (ch == kEndOfStream) {
              ZeroUnvisitedFrom(plane, stride, L, w0, h0, j, n, r, c);
              planeEnded = true;
              return false;
            }
          }
          line[c] = values.value[ch];
          if (own) own[c >> 3] = uint8_t(own[c >> 3] | (values.root[ch] << (c & 7)));
          return true;
        };
        for (int32_t c = 0; c < band.columns && !planeEnded;) {
          // Sixteen positions at a time where their eight parents agree: all inside trees (zeros),
          // or none (sixteen symbols, no test per position).
          if (parents && (c & 15) == 0 && c + 16 <= band.columns) {
            const uint8_t inside = parents[c >> 4];
            if (inside == 0xFF) {
              std::memset(line + c, 0, 16 * sizeof(int16_t));
              if (own) own[c >> 3] = own[(c >> 3) + 1] = 0xFF;
              c += 16;
              continue;
            }
            if (inside == 0) {
              for (const int32_t last = c + 16; c < last && decodeAt(c); ++c) {
              }
              continue;
            }
            // Mixed: every position is first written as inside a tree, then the pairs whose parent is
            // outside one take their symbols in order, found by their bits rather than by a test per
            // pair that the processor cannot predict.
            std::memset(line + c, 0, 16 * sizeof(int16_t));
            if (own) {
              const uint16_t pairs = kPairedBits[inside];
              own[c >> 3] = uint8_t(pairs);
              own[(c >> 3) + 1] = uint8_t(pairs >> 8);
            }
            for (uint32_t outside = uint8_t(~inside); outside; outside &= outside - 1) {
              const int32_t at = c + 2 * __builtin_ctz(outside);
              if (!decodeAt(at) || !decodeAt(at + 1)) break;
            }
            c += 16;
            continue;
          }
          if (parents) {
            // c is even and the band's width too: positions c and c + 1 share their parent, so one
            // test decides both.
            if ((parents[c >> 4] >> ((c >> 1) & 7)) & 1) {
              line[c] = line[c + 1] = 0;
              if (own) own[c >> 3] = uint8_t(own[c >> 3] | (3u << (c & 7)));
            } else if (!decodeAt(c) || !decodeAt(c + 1)) {
              break;
            }
            c += 2;
            continue;
          }
          if (!decodeAt(c)) break;
          ++c;
        }
        if constexpr (Symbols::kResumable)
          if (!planeEnded && !symbols.RowFixed(j, n, r + 1, approximationEnded, restartPending)) return kWalkWaiting;
      }
    }
  }
  if constexpr (Symbols::kResumable) {
    if (!symbols.Fixed()) return kWalkWaiting;
    walk->done = true;
    walk->treeFlags = nullptr;
  }
  FreeBlock(d.heap, treeFlags);
  symbols.Finish();

  // The next plane's section; q has none, and a grey image's y offset leads nowhere.
  if (p < 2 && d.colourType == kColourTypeColour) d.cursor = d.fileImage + uint32_t(header.nextPlaneOffset);
  return 0;
}

inline __attribute__((always_inline)) uint16_t ResumeCoefficientsBody(DecoderState& d, char plane, PlaneWalk& walk,
                                                                     bool lastBytes) {
  return DecodeCoefficientsBody<ResumableSymbols>(d, plane, [&] { return ResumableSymbols(d, walk, lastBytes); },
                                                  &walk);
}

// One stream of a pipelined plane into its ring: the symbols the walk would take, in order, each
// end symbol included, until the end symbol that ends the plane (the first one after the
// approximation band), the most symbols a plane can take, or the walk's close.
inline __attribute__((always_inline)) void ProduceSymbolsBody(PlanePipeline& pipeline, int stream) {
  SymbolRing& ring = pipeline.rings[stream];
  ArithModel& model = ring.model;
  ResetModel(model, pipeline.charCount);
  fast_arith::Decoder decoder;
  decoder.Begin(ring.start, pipeline.readLimit, model);
  const int32_t endSymbol = model.endSymbol;
  const uint64_t knownBits = BitsBefore(ring.start, pipeline.fileEnd);
  // The restart stream begins inside the detail bands.
  uint64_t approximationLeft = stream == 0 ? uint64_t(pipeline.approximationPositions) : 0;
  uint64_t firstPastEnd = SymbolRing::kNever, lastFixed = SymbolRing::kNever;
  if (decoder.consumed > knownBits) {
    firstPastEnd = 0;
    if (StreamDetermined(decoder, pipeline.fileEnd)) lastFixed = 0;
  }
  uint8_t* const entries = ring.entries;
  const uint64_t mask = ring.capacity - 1;
  uint64_t k = 0;
  bool ended = false;
  while (!ended && k < pipeline.mostSymbols) {
    // Room for a batch, unless the walk has closed the ring.
    uint64_t taken = ring.taken.load(std::memory_order_acquire);
    for (int spin = 0; k + SymbolRing::kBatch > taken + ring.capacity; ++spin) {
      if (ring.closed.load(std::memory_order_acquire)) break;
      SymbolRing::Reader::Pause(spin);
      taken = ring.taken.load(std::memory_order_acquire);
    }
    if (ring.closed.load(std::memory_order_relaxed)) break;
    const uint64_t batchEnd = std::min(k + SymbolRing::kBatch, pipeline.mostSymbols);
    while (k < batchEnd) {
      const int32_t s = decoder.Symbol(model);
      if (decoder.consumed > knownBits) {
        if (firstPastEnd == SymbolRing::kNever) firstPastEnd = k + 1;
        if (StreamDetermined(decoder, pipeline.fileEnd)) lastFixed = k + 1;
      }
      if (s == endSymbol) {
        entries[k++ & mask] = uint8_t(SymbolRing::kEnd);
        if (approximationLeft == 0) {
          ended = true;
          break;
        }
        approximationLeft = 0;
      } else {
        entries[k++ & mask] = model.indexToChar[s];
        decoder.Update(model, s);
        if (approximationLeft) --approximationLeft;
      }
    }
    ring.written.store(k, std::memory_order_release);
  }
  ring.firstPastEnd = firstPastEnd;
  ring.lastFixed = lastFixed;
  ring.last = decoder;
  ring.finished.store(true, std::memory_order_release);
}

}  // namespace

// The walk and the producer compiled for LZCNT, and for LZCNT with BMI2.
uint16_t DecodeCoefficientsLzcnt(DecoderState& d, char plane);
uint16_t WalkBesideRestartLzcnt(DecoderState& d, PlanePipeline& pipeline, char plane);
uint16_t WalkBesideRestartBmi2(DecoderState& d, PlanePipeline& pipeline, char plane);
uint16_t DecodeCoefficientsBmi2(DecoderState& d, char plane);
void ProduceSymbolsLzcnt(PlanePipeline& pipeline, int stream);
void ProduceSymbolsBmi2(PlanePipeline& pipeline, int stream);
uint16_t ResumeCoefficientsLzcnt(DecoderState& d, char plane, PlaneWalk& walk, bool lastBytes);
uint16_t ResumeCoefficientsBmi2(DecoderState& d, char plane, PlaneWalk& walk, bool lastBytes);

}  // namespace quorvane
