// Coefficient stream writer: walks the bands as the decoder does, marks zero trees, places the end
// symbol and the restart split, builds the plane's alphabet and runs the arithmetic encoder.
#include "encoder/zero_tree_coder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "codec/arith_model.h"
#include "encoder/arith_encoder.h"

namespace quorvane {

namespace {

constexpr int16_t kEndMark = 1000;  // in the symbol sequence: the end symbol
// An end symbol costs up to 12 bits; a run of trailing zeros in the approximation band shorter than
// this is cheaper to code as it is.
constexpr int32_t kApproximationEndRun = 6;
constexpr size_t kSecondWalkSamples = size_t(4) << 20;
// Splits coded exactly after their bits have ranked them.
constexpr size_t kSplitsCoded = 2;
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
  auto encode = [&](int64_t split) {
    CodedPlane out;
    out.alphabet = alphabet;
    ArithEncoder encoder;
    encoder.Start(n);
    for (size_t s = 0; s < end; ++s) {
      if (int64_t(s) == split) {
        encoder.EncodeEnd();
        encoder.Finish();
        out.stream = encoder.bytes();
        out.work[0] = double(out.symbols + 1) + kWorkPerBit * double(encoder.BitsWritten());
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

  // The splits are compared by the bits the adaptive model's own probabilities give (the code
  // comes within a few bits of them), and only the chosen one is coded: the first stream's bits up
  // to every split from one pass over the whole sequence (kept every kWorkStride symbols, which
  // also places the balanced split), each restart stream's from a pass of its own.
  static const std::array<double, kMaxTotalFrequency + 1> log2Of = [] {
    std::array<double, kMaxTotalFrequency + 1> t{};
    for (size_t f = 1; f < t.size(); ++f) t[f] = std::log2(double(f));
    return t;
  }();
  auto bitsOf = [&](ArithModel& m, int32_t symbol) {
    return log2Of[size_t(m.cumFreq[0])] - log2Of[size_t(m.cumFreq[symbol - 1] - m.cumFreq[symbol])];
  };
  // An end symbol and the final bits that pin the interval.
  constexpr double kEndBits = 12 + 2;
  constexpr size_t kWorkStride = 1024;
  std::vector<double> bitsAt;  // the unsplit stream's bits before symbol k * kWorkStride
  std::vector<double> bitsAtSplit(splits.size());
  double unsplitBits = 0;
  {
    ArithModel m{};
    ResetModel(m, n);
    double bits = 0;
    size_t next = 0;  // the next split in (sorted) splits
    for (size_t s = 0; s < end; ++s) {
      if (s % kWorkStride == 0) bitsAt.push_back(bits);
      while (next < splits.size() && size_t(splits[next]) == s) bitsAtSplit[next++] = bits;
      if (sequence[s] == kEndMark) {
        bits += bitsOf(m, m.endSymbol);
      } else {
        const int32_t symbol = m.charToIndex[charOf[size_t(sequence[s] + 128)]];
        bits += bitsOf(m, symbol);
        UpdateModel(m, symbol);
      }
    }
    bitsAt.push_back(bits);
    unsplitBits = bits + (needEnd ? kEndBits : 2.0);
  }
  auto restartBits = [&](size_t from) {
    ArithModel m{};
    ResetModel(m, n);
    double bits = needEnd ? kEndBits : 2.0;
    for (size_t s = from; s < end; ++s) {
      const int32_t symbol = m.charToIndex[charOf[size_t(sequence[s] + 128)]];
      bits += bitsOf(m, symbol);
      UpdateModel(m, symbol);
    }
    return bits;
  };
  // The unsplit stream's bits before symbol s, between the points kept.
  auto prefixBits = [&](size_t s) {
    const size_t i = std::min(s / kWorkStride, bitsAt.size() - 1);
    return bitsAt[i] + (i + 1 < bitsAt.size() ? (bitsAt[i + 1] - bitsAt[i]) * double(s - i * kWorkStride) / kWorkStride
                                              : 0.0);
  };
  auto splitBits = [&](size_t split, double firstBits) { return firstBits + kEndBits + restartBits(split); };

  // The smallest of the splits (and of none, unless a restart stream is asked for): the two that
  // the bits put first, and no split, coded, and the smallest kept.
  const bool unsplitAllowed =
      wantRestart == RestartChoice::kNever || wantRestart == RestartChoice::kWhereSmaller || splits.empty();
  std::vector<std::pair<double, int64_t>> ranked;
  for (size_t k = 0; k < splits.size(); ++k) ranked.push_back({splitBits(size_t(splits[k]), bitsAtSplit[k]), splits[k]});
  std::sort(ranked.begin(), ranked.end());
  if (ranked.size() > kSplitsCoded) ranked.resize(kSplitsCoded);
  if (unsplitAllowed) ranked.push_back({unsplitBits, -1});
  auto bytesOf = [](const CodedPlane& c) { return c.stream.size() + c.restartStream.size(); };
  CodedPlane best;
  bool have = false;
  for (const auto& candidate : ranked) {
    CodedPlane tried = encode(candidate.second);
    if (!have || bytesOf(tried) < bytesOf(best)) {
      best = std::move(tried);
      have = true;
    }
  }
  const bool balancing = balance != StreamBalance::kNone && end > firstDetailSymbol + 1;
  if (balancing) {
    // The symbol where the unsplit stream's work reaches half of its total (the restart stream's
    // fresh model codes a little differently, which leaves the halves within a few per cent).
    auto workAt = [&](size_t s) { return double(s) + kWorkPerBit * prefixBits(s); };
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
    int64_t balancedSplit = int64_t(lo);
    double balancedBits = splitBits(lo, prefixBits(lo));
    for (int b = 0; b < 3 * markLimit; ++b) {
      const int64_t at = details.firstSymbolOfBand[size_t(b)];
      if (at < 0) continue;
      const size_t split = firstDetailSymbol + size_t(at);
      if (split >= end || split == lo || std::abs(workAt(split) - half) > kBalanceSpread * total) continue;
      const double bits = splitBits(split, prefixBits(split));
      if (bits < balancedBits) {
        balancedBits = bits;
        balancedSplit = int64_t(split);
      }
    }
    CodedPlane balanced = encode(balancedSplit);
    if (balance == StreamBalance::kAlways ||
        double(bytesOf(balanced)) <= double(bytesOf(best)) * (1.0 + kBalanceCost))
      return balanced;
  }
  return best;
}

}  // namespace quorvane
