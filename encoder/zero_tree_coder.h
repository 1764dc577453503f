// Coefficient stream writer: quantised levels of one plane to its alphabet and coded stream(s), in the
// decoder's band order, with zero-tree roots, an early end symbol and an optional restart stream.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace quorvane {

constexpr int kZeroTreeLevel = -127;  // detail level that stands for a zero tree
constexpr int kLargestLevel = 126;    // quantised levels lie in -126..126, so -127 is free for roots

struct PlaneLayout {
  int32_t paddedWidth, paddedHeight;
  int levels, uncodedLevels;
  // The picture's own samples: plane rows 0 to height - 1, columns 0 to width - 1; the rest is
  // padding that the decoder never shows. 0 counts every sample as shown.
  int32_t width = 0, height = 0;
};

// A detail band: its rectangle in the plane and its subband index.
struct DetailBand {
  int32_t firstRow, rows, firstColumn, columns, index;
};

// The detail bands of level j (0 coarsest) in decoding order: upper-right, lower-left, lower-right.
std::array<DetailBand, 3> DetailBandsOf(const PlaneLayout& layout, int j);

// Flags of the coded levels' zero trees: 1 where a level and all its descendants down to the finest
// coded level are zero. zeroTree has one entry per plane position.
void FindZeroTrees(const std::vector<int8_t>& levels, const PlaneLayout& layout, std::vector<uint8_t>* zeroTree);

struct CodedPlane {
  std::vector<uint8_t> alphabet;  // the levels used, each stored as level + 128, most frequent first
  std::vector<uint8_t> stream;
  std::vector<uint8_t> restartStream;  // empty: no restart stream
  int64_t symbols = 0;                 // symbols coded, end symbols included
  int64_t restartSymbols = 0;          // of them, in the restart stream
  double work[2] = {0, 0};             // the decoder's work for each stream (see kWorkPerBit)
};

// Whether a plane gets a restart stream: never, always, or where it makes the plane smaller.
// kFinestLevel: a single try, split at the finest coded level's start (kWhereSmaller's usual
// choice, at a fraction of its cost).
enum class RestartChoice { kNever, kAlways, kWhereSmaller, kFinestLevel };

// Whether the restart is placed where the two streams take the decoder about equal work, so that
// a decoder can decode them side by side: never, where that costs at most kBalanceCost of the
// plane's bytes over the restart choice's own result, or always (when anything is left to split).
enum class StreamBalance { kNone, kIfCheap, kAlways };
constexpr double kBalanceCost = 0.005;

// The decoder's work for a stream, in symbols: each symbol, and a third of one per coded bit (the
// symbol search and the model's update take longer as the symbols' ranks spread).
constexpr double kWorkPerBit = 1.0 / 3.0;

// levels holds paddedHeight rows of paddedWidth quantised levels in -126..126, -127..127 in the
// approximation band (coefficient layout of the decoder); the detail bands of uncoded levels are ignored. A restart splits the plane into two
// streams at the start of the band where the two come out smallest (kAlways: whenever something is
// left to code after a band start).
// The plane ends with the end symbol once the rest is zero and no zero-tree mark is left unvisited,
// so that the decoder never has to clear pending zeros it did not reach.
// zeroTree: FindZeroTrees' flags of levels when the caller has them; empty to have them found.
// balance: whether the split goes where the two streams' work is equal (see StreamBalance).
CodedPlane CodePlane(const std::vector<int8_t>& levels, const PlaneLayout& layout, RestartChoice wantRestart,
                     std::vector<uint8_t> zeroTree = {}, StreamBalance balance = StreamBalance::kNone);

}  // namespace quorvane
