// Coefficient stream writer: walks the bands as the decoder does, marks zero trees, places the end
// symbol and the restart split, builds the plane's alphabet and runs the arithmetic encoder.
#include "encoder/zero_tree_coder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "encoder/arith_encoder.h"

namespace quorvane {

namespace {

constexpr int16_t kEndMark = 1000;  // in the symbol sequence: the end symbol
// An end symbol costs up to 12 bits; a run of trailing zeros in the approximation band shorter than
// this is cheaper to code as it is.
constexpr int32_t kApproximationEndRun = 6;
constexpr size_t kSecondWalkSamples = size_t(4) << 20;
// A balanced split may lie this fraction of the plane's work from the exact middle when a band
// starts there.
constexpr double kBalanceSpread = 0.05;

}  // namespace

std::array<DetailBand, 3> DetailBandsOf(const PlaneLayout& p, int j) {
  const int32_t wj = (p.paddedWidth >> p.levels) << j, hj = (p.paddedHeight >> p.levels) << j;
  const int base = 3 * (p.levels - j);
  return {DetailBand{0, hj, wj, wj, base - 2}, DetailBand{hj, hj, 0, wj, base - 3},
          DetailBand{hj, hj, wj, wj, base - 1}};
}

void FindZeroTrees(const std::vector<int8_t>& levels, const PlaneLayout& layout, std::vector<uint8_t>* zeroTree) {
  const int markLimit = layout.levels - layout.uncodedLevels;
  const int64_t stride = layout.paddedWidth;
  std::vector<uint8_t>& flags = *zeroTree;
  flags.assign(levels.size(), 0);
  for (int j = markLimit - 1; j >= 0; --j) {
    for (const DetailBand& band : DetailBandsOf(layout, j)) {
      for (int32_t u = band.firstRow; u < band.firstRow + band.rows; ++u) {
        for (int32_t v = band.firstColumn; v < band.firstColumn + band.columns; ++v) {
          const int64_t pos = u * stride + v;
          bool zero = levels[size_t(pos)] == 0;
          if (zero && j + 1 < markLimit) {
            const int64_t child = 2 * u * stride + 2 * v;
            zero = flags[size_t(child)] && flags[size_t(child + 1)] && flags[size_t(child + stride)] &&
                   flags[size_t(child + stride + 1)];
          }
          flags[size_t(pos)] = zero ? 1 : 0;
        }
      }
    }
  }
}

CodedPlane CodePlane(const std::vector<int8_t>& levels, const PlaneLayout& layout, RestartChoice wantRestart,
                     std::vector<uint8_t> zeroTree, StreamBalance balance) {
  const int L = layout.levels;
  const int markLimit = L - layout.uncodedLevels;
  const int64_t stride = layout.paddedWidth;
  const int32_t w0 = layout.paddedWidth >> L, h0 = layout.paddedHeight >> L;

  if (zeroTree.size() != levels.size()) FindZeroTrees(levels, layout, &zeroTree);

  std::vector<int16_t> sequence;
  sequence.reserve(levels.size() / 4 + 16);

  // Approximation band, raster order; trailing zeros become one end symbol when that is cheaper.
  {
    int64_t lastNonzero = -1, count = 0;
    for (int32_t r = 0; r < h0; ++r)
      for (int32_t c = 0; c < w0; ++c, ++count)
        if (levels[size_t(r * stride + c)] != 0) lastNonzero = count;
    const int64_t keep = (count - 1 - lastNonzero >= kApproximationEndRun) ? lastNonzero + 1 : count;
    for (int64_t n = 0; n < keep; ++n) sequence.push_back(levels[size_t((n / w0) * stride + n % w0)]);
    if (keep < count) sequence.push_back(kEndMark);
  }

  // Detail bands of the coded levels, marking zero trees as the decoder will. A zero tree is used
  // only where its last descendant comes no later in the scan than rootLimit, so that a plane
  // ending there leaves no mark unvisited.
  std::vector<int64_t> bandStart(size_t(3 * std::max(markLimit, 1)), 0);
  {
    int64_t start = 0;
    for (int j = 0; j < markLimit; ++j)
      for (int o = 0; o < 3; ++o) {
        bandStart[size_t(3 * j + o)] = start;
        const DetailBand band = DetailBandsOf(layout, j)[size_t(o)];
        start += int64_t(band.rows) * band.columns;
      }
  }
  // The end of the plane comes after the last nonzero level and the last marked position: the
  // symbols counted when each was passed tell where, without a scan position per symbol.
  struct Walk {
    std::vector<int16_t> symbols;
    std::vector<int64_t> firstSymbolOfLevel, firstSymbolOfBand;
    int64_t lastNonzeroScan = -1, lastMarkedScan = -1;
    size_t symbolsToLastNonzero = 0, symbolsToLastMarked = 0;
  };
  // zeroTree's bit 1 marks the positions a root has covered in the current walk.
  auto walk = [&](int64_t rootLimit) {
    Walk w;
    w.firstSymbolOfLevel.assign(size_t(L), -1);
    w.firstSymbolOfBand.assign(size_t(3 * L), -1);
    for (uint8_t& f : zeroTree) f &= 1;
    int64_t scan = 0;
    for (int j = 0; j < markLimit; ++j) {
      const std::array<DetailBand, 3> bands = DetailBandsOf(layout, j);
      for (int o = 0; o < 3; ++o) {
        const DetailBand& band = bands[size_t(o)];
        const int t = markLimit - 1 - j;
        const DetailBand finest = DetailBandsOf(layout, markLimit - 1)[size_t(o)];
        w.firstSymbolOfBand[size_t(3 * j + o)] = int64_t(w.symbols.size());
        for (int32_t u = band.firstRow; u < band.firstRow + band.rows; ++u) {
          for (int32_t v = band.firstColumn; v < band.firstColumn + band.columns; ++v, ++scan) {
            const int64_t pos = u * stride + v;
            if (zeroTree[size_t(pos)] & 2) {
              w.lastMarkedScan = scan;
              w.symbolsToLastMarked = w.symbols.size();
              continue;
            }
            if (w.firstSymbolOfLevel[size_t(j)] < 0) w.firstSymbolOfLevel[size_t(j)] = int64_t(w.symbols.size());
            const int16_t q = levels[size_t(pos)];
            bool root = q == 0 && j + 1 < markLimit && (zeroTree[size_t(pos)] & 1);
            if (root && rootLimit < INT64_MAX) {
              const int64_t lastRow = (int64_t(u - band.firstRow + 1) << t) - 1;
              const int64_t lastColumn = (int64_t(v - band.firstColumn + 1) << t) - 1;
              root = bandStart[size_t(3 * (markLimit - 1) + o)] + lastRow * finest.columns + lastColumn <= rootLimit;
            }
            if (root) {
              w.symbols.push_back(int16_t(kZeroTreeLevel));
              for (int32_t d = 1, size = 2; j + d < markLimit; ++d, size *= 2) {
                const int64_t top = int64_t(u) << d, left = int64_t(v) << d;
                for (int32_t r = 0; r < size; ++r)
                  for (int64_t c = 0; c < size; ++c) zeroTree[size_t((top + r) * stride + left + c)] |= 2;
              }
            } else {
              w.symbols.push_back(q);
              if (q != 0) {
                w.lastNonzeroScan = scan;
                w.symbolsToLastNonzero = w.symbols.size();
              }
            }
          }
        }
      }
    }
    return w;
  };
  // The first symbol after the last nonzero level and the last marked position: where the plane ends.
  auto endOf = [](const Walk& w) {
    return w.lastMarkedScan > w.lastNonzeroScan ? w.symbolsToLastMarked : w.symbolsToLastNonzero;
  };
  // Zero trees everywhere, or only those that end before the last nonzero level: the first may
  // need symbols after that level to visit the marks, the second codes more zeros before it.
  Walk details = walk(INT64_MAX);
  size_t detailEnd = endOf(details);
  // (The second walk saves a few symbols at the end of the plane: not worth its time on a large one.)
  if (details.lastMarkedScan > details.lastNonzeroScan && levels.size() <= kSecondWalkSamples) {
    Walk early = walk(details.lastNonzeroScan);
    const size_t earlyEnd = endOf(early);
    if (earlyEnd < detailEnd) {
      details = std::move(early);
      detailEnd = earlyEnd;
    }
  }
  const size_t firstDetailSymbol = sequence.size();
  const bool detailsLeft = detailEnd < details.symbols.size();
  sequence.insert(sequence.end(), details.symbols.begin(), details.symbols.begin() + std::ptrdiff_t(detailEnd));
  const size_t end = sequence.size();
  std::vector<int64_t> firstSymbolOfLevel(size_t(L), -1);
  for (int j = 0; j < L; ++j)
    if (details.firstSymbolOfLevel[size_t(j)] >= 0)
      firstSymbolOfLevel[size_t(j)] = int64_t(firstDetailSymbol) + details.firstSymbolOfLevel[size_t(j)];
  const bool needEnd = detailsLeft || markLimit < L;

  // Restart splits to try: where a band's symbols begin, before the end. The restart stream's fresh
  // model suits the finer bands, whose statistics differ from those of the coarser ones.
  std::vector<int64_t> splits;
  if (wantRestart != RestartChoice::kNever)
    for (int b = 0; b < 3 * markLimit; ++b) {
      const int64_t at = details.firstSymbolOfBand[size_t(b)];
      if (at >= 0 && size_t(firstDetailSymbol) + size_t(at) < end) splits.push_back(int64_t(firstDetailSymbol) + at);
    }
  std::sort(splits.begin(), splits.end());
  splits.erase(std::unique(splits.begin(), splits.end()), splits.end());
  // On large planes only the splits around the finest level's start, where the best lie.
  if (levels.size() > kSecondWalkSamples && splits.size() > 4) {
    splits.erase(splits.end() - 1);
    splits.erase(splits.begin(), splits.end() - 3);
  }
  if (wantRestart == RestartChoice::kFinestLevel) splits.clear();
  if ((wantRestart == RestartChoice::kAlways || wantRestart == RestartChoice::kFinestLevel) && splits.empty()) {
    // The finest coded level that still has symbols before the end, as always.
    for (int j = markLimit - 1; j >= 0 && splits.empty(); --j)
      if (firstSymbolOfLevel[size_t(j)] >= 0 && size_t(firstSymbolOfLevel[size_t(j)]) < end)
        splits.push_back(firstSymbolOfLevel[size_t(j)]);
  }

  // Alphabet: the levels coded, most frequent first (the model starts with them in this order).
  std::array<int64_t, 256> counts{};
  for (size_t n = 0; n < end; ++n)
    if (sequence[n] != kEndMark) ++counts[size_t(sequence[n] + 128)];
  std::vector<int> used;
  for (int l = 0; l < 256; ++l)
    if (counts[size_t(l)]) used.push_back(l);
  std::stable_sort(used.begin(), used.end(), [&](int x, int y) { return counts[size_t(x)] > counts[size_t(y)]; });
  std::array<int32_t, 256> charOf{};
  std::vector<uint8_t> alphabet;
  for (size_t ch = 0; ch < used.size(); ++ch) {
    charOf[size_t(used[ch])] = int32_t(ch);
    alphabet.push_back(uint8_t(used[ch]));
  }

  const int32_t n = int32_t(used.size());
  // The unsplit coding records its bits every kWorkStride symbols: the work the decoder does up to
  // a symbol, which places the balanced split.
  constexpr size_t kWorkStride = 1024;
  std::vector<int64_t> bitsAt;
  const bool balancing = balance != StreamBalance::kNone && end > firstDetailSymbol + 1;
  auto encode = [&](int64_t split, bool recordWork) {
    CodedPlane out;
    out.alphabet = alphabet;
    ArithEncoder encoder;
    encoder.Start(n);
    int64_t firstBits = 0;
    for (size_t s = 0; s < end; ++s) {
      if (recordWork && s % kWorkStride == 0) bitsAt.push_back(encoder.BitsWritten());
      if (int64_t(s) == split) {
        encoder.EncodeEnd();
        encoder.Finish();
        out.stream = encoder.bytes();
        firstBits = encoder.BitsWritten();
        out.work[0] = double(out.symbols + 1) + kWorkPerBit * double(firstBits);
        encoder.Start(n);
        ++out.symbols;
      }
      if (sequence[s] == kEndMark) {
        encoder.EncodeEnd();
      } else {
        encoder.EncodeChar(charOf[size_t(sequence[s] + 128)]);
      }
      ++out.symbols;
    }
    if (needEnd) {
      encoder.EncodeEnd();
      ++out.symbols;
    }
    encoder.Finish();
    if (recordWork) bitsAt.push_back(encoder.BitsWritten());
    if (split >= 0) {
      out.restartStream = encoder.bytes();
      out.restartSymbols = out.symbols - int64_t(split) - 1;
      out.work[1] = double(out.restartSymbols) + kWorkPerBit * double(encoder.BitsWritten());
    } else {
      out.stream = encoder.bytes();
      out.work[0] = double(out.symbols) + kWorkPerBit * double(encoder.BitsWritten());
    }
    return out;
  };
  auto bytesOf = [](const CodedPlane& c) { return c.stream.size() + c.restartStream.size(); };
  // The smallest of the splits (and of none, unless a restart stream is asked for).
  CodedPlane best;
  bool have = false;
  if (wantRestart == RestartChoice::kNever || wantRestart == RestartChoice::kWhereSmaller || splits.empty() ||
      balancing) {
    best = encode(-1, balancing);
    have = true;
  }
  if (balance != StreamBalance::kAlways || !balancing) {
    const bool unsplitAllowed = wantRestart == RestartChoice::kNever || wantRestart == RestartChoice::kWhereSmaller ||
                                splits.empty();
    if (!unsplitAllowed) have = false;
    for (int64_t split : splits) {
      CodedPlane tried = encode(split, false);
      if (!have || bytesOf(tried) < bytesOf(best)) {
        best = std::move(tried);
        have = true;
      }
    }
  }
  if (balancing) {
    // The symbol where the unsplit stream's work reaches half of its total (the restart stream's
    // fresh model codes a little differently, which leaves the halves within a few per cent).
    auto workAt = [&](size_t s) {
      const size_t i = std::min(s / kWorkStride, bitsAt.size() - 1);
      const double bits = double(bitsAt[i]) + (i + 1 < bitsAt.size() ? double(bitsAt[i + 1] - bitsAt[i]) *
                                                                               double(s - i * kWorkStride) / kWorkStride
                                                                         : 0.0);
      return double(s) + kWorkPerBit * bits;
    };
    const double total = workAt(end), half = 0.5 * total;
    size_t lo = firstDetailSymbol, hi = end - 1;
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      if (workAt(mid) < half) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    // That symbol, and the band starts whose split comes within kBalanceSpread of it (a fresh
    // model at a band's start codes smaller): the smallest of them.
    std::vector<int64_t> balancedSplits = {int64_t(lo)};
    for (int b = 0; b < 3 * markLimit; ++b) {
      const int64_t at = details.firstSymbolOfBand[size_t(b)];
      if (at < 0) continue;
      const size_t split = firstDetailSymbol + size_t(at);
      if (split < end && split != lo && std::abs(workAt(split) - half) <= kBalanceSpread * total)
        balancedSplits.push_back(int64_t(split));
    }
    CodedPlane balanced;
    bool haveBalanced = false;
    for (int64_t split : balancedSplits) {
      CodedPlane tried = encode(split, false);
      if (!haveBalanced || bytesOf(tried) < bytesOf(balanced)) {
        balanced = std::move(tried);
        haveBalanced = true;
      }
    }
    if (balance == StreamBalance::kAlways ||
        double(bytesOf(balanced)) <= double(bytesOf(best)) * (1.0 + kBalanceCost))
      return balanced;
  }
  return best;
}

}  // namespace quorvane
