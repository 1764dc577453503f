// Forward filters: lifting steps that invert the decoder's integer synthesis line by line, a small
// search where its end formulas leave no closed form, and the least-squares low band for interpolation.
#include "encoder/forward_filters.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "encoder/parallel.h"

namespace quorvane {

namespace {

// The decoder's vertical end formulas, used to score candidate coefficients.
inline int32_t OddRow(int32_t bLeft, int32_t a, int32_t bRight) { return (bLeft + 2 * a + bRight) >> 2; }
// Low coefficient that makes OddRow exact for target y: the smallest, 2a + s on 4y or 4y + 1, which
// is the nearest to the linear value 2y - s/2. (A larger choice would bias every low band upward
// and the bias would grow from level to level.)
inline int32_t LowForOddRow(int32_t y, int32_t s) { return (4 * y - s + 1) >> 1; }

// One column y[0..a-1] into low A[0..d-1] and detail B[0..d-1] for the decoder's vertical synthesis.
void AnalyzeColumn(const int32_t* y, int32_t a, int32_t* A, int32_t* B) {
  const int32_t d = a / 2;
  for (int32_t k = 1; k + 2 <= d; ++k) B[k] = ((y[2 * k + 1] + y[2 * k - 1]) >> 1) - y[2 * k];
  // The first row is the second minus 2 B0: exact when their difference is even.
  const int32_t b0 = (y[1] - y[0]) >> 1;
  for (int32_t k = 1; k + 3 <= d; ++k) A[k] = LowForOddRow(y[2 * k + 1], B[k] + B[k + 1]);

  // The last two rows (and with d = 2 the first two as well) by search around the linear estimate.
  const int32_t estimate = d >= 3 ? ((y[a - 3] + y[a - 1]) >> 1) - y[a - 2] : ((y[1] + y[3]) >> 1) - y[2];
  int64_t bestScore = -1;
  int32_t best[4] = {0, 0, 0, 0};  // B[d-1], A[d-1], A[d-2], B0 (d = 2 only varies B0)
  const int b0Spread = d == 2 ? 1 : 0;
  for (int32_t db0 = -b0Spread; db0 <= b0Spread; ++db0) {
    const int32_t first = b0 + db0;
    for (int32_t db = -3; db <= 3; ++db) {
      const int32_t last = estimate + db;
      const int32_t bPrev = d >= 3 ? B[d - 2] : first;  // B[d-2]
      const int32_t baseLast = LowForOddRow(y[a - 1], last);
      const int32_t basePrev = LowForOddRow(y[a - 3], (d >= 3 ? bPrev : first) + last);
      for (int32_t dl = -1; dl <= 1; ++dl) {
        for (int32_t dp = -1; dp <= 1; ++dp) {
          const int32_t aLast = baseLast + dl, aPrev = basePrev + dp;
          const int32_t y1 = OddRow(last, aLast, 0);
          const int32_t y3 = OddRow(bPrev, aPrev, last);  // row a-3
          const int32_t y2 = ((aLast + aPrev) >> 2) + ((bPrev + 2 * last) >> 3) - last;
          int64_t e1 = y1 - y[a - 1], e2 = y2 - y[a - 2], e3 = y3 - y[a - 3];
          int64_t score = e1 * e1 + e2 * e2 + e3 * e3;
          if (d >= 3) {
            const int32_t y4 = ((y3 + y[a - 5]) >> 1) - bPrev;  // row a-4
            const int64_t e4 = y4 - y[a - 4];
            score += e4 * e4;
          } else {
            const int32_t y0 = (2 * aPrev - 7 * first + last) >> 2;
            const int64_t e0 = y0 - y[0];
            score += e0 * e0;
          }
          // Ties go to the candidate nearest the estimates.
          score = score * 64 + std::abs(db) * 4 + std::abs(dl) + std::abs(dp) + std::abs(db0);
          if (bestScore < 0 || score < bestScore) {
            bestScore = score;
            best[0] = last;
            best[1] = aLast;
            best[2] = aPrev;
            best[3] = first;
          }
        }
      }
    }
  }
  B[d - 1] = best[0];
  A[d - 1] = best[1];
  A[d - 2] = best[2];
  B[0] = best[3];
  if (d >= 3) A[0] = LowForOddRow(y[1], B[0] + B[1]);
}

// One row x[0..b-1] into low L[0..e-1] and detail H[0..e-1] for the decoder's horizontal synthesis.
void AnalyzeRow(const int32_t* x, int32_t b, int32_t* L, int32_t* H) {
  const int32_t e = b / 2;
  // The even samples are their neighbours' mean minus 2 H: odd residuals alternate their rounding.
  for (int32_t k = 1; k + 2 <= e; ++k) {
    const int32_t residual = ((x[2 * k - 1] + x[2 * k + 1]) >> 1) - x[2 * k];
    H[k] = (residual + (k & 1)) >> 1;
  }
  // The first sample is the second minus 4 H0.
  const int32_t h0 = (x[1] - x[0] + 2) >> 2;
  const int32_t estimate = e >= 3 ? (((x[b - 3] + x[b - 1]) >> 1) - x[b - 2]) >> 1 : (((x[1] + x[3]) >> 1) - x[2]) >> 1;
  int64_t bestScore = -1;
  int32_t bestLast = estimate, bestFirst = h0;
  const int firstSpread = e == 2 ? 1 : 0;
  for (int32_t df = -firstSpread; df <= firstSpread; ++df) {
    const int32_t first = h0 + df;
    const int32_t hPrev = e >= 3 ? H[e - 2] : first;
    for (int32_t db = -3; db <= 3; ++db) {
      const int32_t last = estimate + db;
      const int32_t lLast = x[b - 1] - (last >> 1);
      const int32_t lPrev = x[b - 3] - ((hPrev + last) >> 1);
      const int32_t x2 = ((hPrev + 2 * (lPrev + lLast - last)) >> 2) - last;
      const int64_t e2 = x2 - x[b - 2];
      int64_t score = e2 * e2;
      if (e == 2) {
        const int64_t e0 = (x[1] - 4 * first) - x[0];
        score += e0 * e0;
      }
      score = score * 16 + std::abs(db) + std::abs(df);
      if (bestScore < 0 || score < bestScore) {
        bestScore = score;
        bestLast = last;
        bestFirst = first;
      }
    }
  }
  H[0] = bestFirst;
  H[e - 1] = bestLast;
  for (int32_t k = 0; k + 2 <= e; ++k) L[k] = x[2 * k + 1] - ((H[k] + H[k + 1]) >> 1);
  L[e - 1] = x[b - 1] - (H[e - 1] >> 1);
}

// Least squares through the decoder's interpolation of n = 2m samples from c[0..m-1]: output 2k+1
// is c[k], output 2k (k >= 1) the mean of c[k-1] and c[k], output 0 is c[0]. Gauss-Seidel sweeps
// converge quickly: each normal equation's diagonal (1.5) outweighs its neighbours (0.25 each).
void InterpolationLeastSquares(const double* x, int32_t m, double* c) {
  for (int32_t k = 0; k < m; ++k) c[k] = x[2 * k + 1];
  for (int sweep = 0; sweep < 6; ++sweep) {
    for (int32_t k = 0; k < m; ++k) {
      double num = x[2 * k + 1], den = 1.0;
      if (k == 0) {
        num += x[0];
        den += 1.0;
      } else {
        num += 0.5 * (x[2 * k] - 0.5 * c[k - 1]);
        den += 0.25;
      }
      if (k + 1 < m) {
        num += 0.5 * (x[2 * k + 2] - 0.5 * c[k + 1]);
        den += 0.25;
      }
      c[k] = num / den;
    }
  }
}

inline int64_t Squared(int32_t v) { return int64_t(v) * v; }

// Both syntheses rebuild a line from a fixed low half and free details v_0 .. v_{m-1} (m >= 2) the
// same way inside it: output 2k + 1 is odd(k, v_k + v_k+1), output 2k is the mean of its odd
// neighbours less gain x v_k; the first two and last two outputs have formulas of their own, scored
// by first(v_0, v_1) and last(v_m-2, v_m-1). Chooses each v_k among its three candidates
// candidates[3k .. 3k + 2] (the middle one nominal) for the least squared error: a Viterbi walk
// whose state is the last two choices. Ties go to the nominal values. choice[k] gets 0, 1 or 2.
template <class Odd, class First, class Last>
void ChainChoice(int32_t m, const int32_t* candidates, const int32_t* y, int32_t gain, uint8_t* choice,
                 std::vector<uint8_t>& back, const Odd& odd, const First& first, const Last& last) {
  auto offset = [](int i) { return int64_t(i != 1); };
  auto v = [&](int32_t k, int i) { return candidates[3 * k + i]; };
  int64_t cost[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) cost[i][j] = 8 * first(v(0, i), v(1, j)) + offset(i) + offset(j);
  back.resize(size_t(m) * 9);
  // Odd outputs for the nine pairs of neighbouring choices: before and here.
  int32_t previousOdd[3][3], here[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) previousOdd[i][j] = odd(0, v(0, i) + v(1, j));
  for (int32_t k = 1; k + 1 < m; ++k) {
    int64_t hereError[3][3];
    for (int j = 0; j < 3; ++j)
      for (int l = 0; l < 3; ++l) {
        here[j][l] = odd(k, v(k, j) + v(k + 1, l));
        hereError[j][l] = Squared(here[j][l] - y[2 * k + 1]);
      }
    int64_t next[3][3];
    for (int j = 0; j < 3; ++j) {
      const int32_t evenTarget = y[2 * k] + gain * v(k, j);
      for (int l = 0; l < 3; ++l) {
        const int32_t o = here[j][l];
        const int64_t base = 8 * hereError[j][l] + offset(l);
        int64_t best = cost[0][j] + 8 * Squared(((o + previousOdd[0][j]) >> 1) - evenTarget);
        int bestI = 0;
        for (int i = 1; i < 3; ++i) {
          const int64_t c = cost[i][j] + 8 * Squared(((o + previousOdd[i][j]) >> 1) - evenTarget);
          if (c < best) best = c, bestI = i;
        }
        next[j][l] = best + base;
        back[size_t(k) * 9 + size_t(j * 3 + l)] = uint8_t(bestI);
      }
    }
    std::copy(&next[0][0], &next[0][0] + 9, &cost[0][0]);
    std::copy(&here[0][0], &here[0][0] + 9, &previousOdd[0][0]);
  }
  int64_t best = -1;
  int bi = 1, bj = 1;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int64_t c = cost[i][j] + 8 * last(v(m - 2, i), v(m - 1, j));
      if (best < 0 || c < best) best = c, bi = i, bj = j;
    }
  choice[m - 1] = uint8_t(bj);
  choice[m - 2] = uint8_t(bi);
  for (int32_t k = m - 2; k >= 1; --k) {
    const int i = back[size_t(k) * 9 + size_t(bi * 3 + bj)];
    choice[k - 1] = uint8_t(i);
    bj = bi;
    bi = i;
  }
}

// Working lines of one chain choice.
struct ChainScratch {
  std::vector<int32_t> candidates, candidateLevels, low, high;
  std::vector<uint8_t> choice, back;
  void Size(size_t m) {
    candidates.resize(3 * m);
    candidateLevels.resize(3 * m);
    choice.resize(m);
    low.resize(2 * m);
    high.resize(2 * m);
  }
};

// Three candidates for every position of a line of m nominal values: with a quantiser the values of
// the level nearest the nominal one and of the levels either side where the quantiser allows them
// (their levels in candidateLevels), or three zeros where zeros (every zerosStep values) holds 0;
// without, the nominal value and one either side.
void Candidates(const int32_t* nominal, int32_t m, const BandQuantiser* q, ChainScratch& s,
                const int8_t* zeros = nullptr, int64_t zerosStep = 0) {
  for (int32_t k = 0; k < m; ++k) {
    if (q && zeros && zeros[k * zerosStep] == 0) {
      for (int i = 0; i < 3; ++i) s.candidateLevels[size_t(3 * k + i)] = s.candidates[size_t(3 * k + i)] = 0;
    } else if (q) {
      const int32_t level = q->Level(nominal[k]);
      const int32_t l[3] = {q->neighbours ? q->Lower(level) : level, level, q->neighbours ? q->Upper(level) : level};
      for (int i = 0; i < 3; ++i) {
        s.candidateLevels[size_t(3 * k + i)] = l[i];
        s.candidates[size_t(3 * k + i)] = q->Value(l[i]);
      }
    } else {
      for (int i = 0; i < 3; ++i) s.candidates[size_t(3 * k + i)] = nominal[k] + i - 1;
    }
  }
}

// The detail column B[0..d-1], among the candidates for nominal (d values), that with the decoder's
// low column A rebuilds y[0..a-1] best through the vertical synthesis; the rebuilt column goes to
// rebuilt, the chosen levels (with a quantiser) to levels; zeros as for Candidates.
void ChooseColumnDetail(const int32_t* A, const int32_t* y, int32_t a, const int32_t* nominal,
                        const BandQuantiser* q, int32_t* B, int32_t* levels, int32_t* rebuilt, ChainScratch& s,
                        const int8_t* zeros = nullptr, int64_t zerosStep = 0) {
  const int32_t d = a / 2;
  s.Size(size_t(d));
  Candidates(nominal, d, q, s, zeros, zerosStep);
  auto odd = [&](int32_t k, int32_t sum) { return (sum + 2 * A[k]) >> 2; };
  // Where every position has one value to offer (kept zeros, bands that take the nearest level)
  // there is nothing to choose.
  bool choice = false;
  for (int32_t k = 0; k < d && !choice; ++k)
    choice = s.candidates[size_t(3 * k)] != s.candidates[size_t(3 * k + 1)] ||
             s.candidates[size_t(3 * k + 2)] != s.candidates[size_t(3 * k + 1)];
  if (!choice) {
    std::fill(s.choice.begin(), s.choice.end(), uint8_t(1));
  } else {
    ChainChoice(
        d, s.candidates.data(), y, 1, s.choice.data(), s.back, odd,
        [&](int32_t b0, int32_t b1) {
          const int32_t o = odd(0, b0 + b1);
          return Squared(o - y[1]) + Squared(o - 2 * b0 - y[0]);
        },
        [&](int32_t bp, int32_t bl) {
          return Squared(((bl + 2 * A[d - 1]) >> 2) - y[a - 1]) +
                 Squared(((A[d - 1] + A[d - 2]) >> 2) + ((bp + 2 * bl) >> 3) - bl - y[a - 2]);
        });
  }
  for (int32_t k = 0; k < d; ++k) {
    B[k] = s.candidates[size_t(3 * k + s.choice[size_t(k)])];
    if (q) levels[k] = s.candidateLevels[size_t(3 * k + s.choice[size_t(k)])];
  }
  rebuilt[1] = odd(0, B[0] + B[1]);
  rebuilt[0] = rebuilt[1] - 2 * B[0];
  for (int32_t k = 1; k + 2 <= d; ++k) {
    rebuilt[2 * k + 1] = odd(k, B[k] + B[k + 1]);
    rebuilt[2 * k] = ((rebuilt[2 * k + 1] + rebuilt[2 * k - 1]) >> 1) - B[k];
  }
  rebuilt[a - 1] = (B[d - 1] + 2 * A[d - 1]) >> 2;
  rebuilt[a - 2] = ((A[d - 1] + A[d - 2]) >> 2) + ((B[d - 2] + 2 * B[d - 1]) >> 3) - B[d - 1];
}

// The detail row H[0..e-1] that, with the decoder's low row L, rebuilds x[0..b-1] best through the
// horizontal synthesis, each the nominal value or one either side.
void ChooseRowDetail(const int32_t* L, const int32_t* x, int32_t b, const int32_t* nominal, int32_t* H,
                     ChainScratch& s) {
  const int32_t e = b / 2;
  s.Size(size_t(e));
  Candidates(nominal, e, nullptr, s);
  auto odd = [&](int32_t k, int32_t sum) { return L[k] + (sum >> 1); };
  ChainChoice(
      e, s.candidates.data(), x, 2, s.choice.data(), s.back, odd,
      [&](int32_t h0, int32_t h1) {
        return Squared(odd(0, h0 + h1) - x[1]) + Squared(L[0] + ((h1 - h0) >> 1) - 3 * h0 - x[0]);
      },
      [&](int32_t hp, int32_t hl) {
        return Squared(L[e - 1] + (hl >> 1) - x[b - 1]) +
               Squared(((hp + 2 * (L[e - 2] + L[e - 1] - hl)) >> 2) - hl - x[b - 2]);
      });
  for (int32_t k = 0; k < e; ++k) H[k] = s.candidates[size_t(3 * k + s.choice[size_t(k)])];
}

inline int32_t RoundToInt(double v) { return int32_t(v < 0 ? -int64_t(0.5 - v) : int64_t(v + 0.5)); }

}  // namespace

void AnalyzeLevel(int32_t* plane, int64_t stride, int32_t a, int32_t b, int threads) {
  const int32_t d = a / 2, e = b / 2;
  const size_t longest = size_t(a > b ? a : b);
  // Rows, then columns, each in independent chunks of lines.
  constexpr int32_t kChunk = 16;
  ParallelFor(threads, (a + kChunk - 1) / kChunk, [&](int64_t chunk) {
    std::vector<int32_t> low(longest), high(longest);
    for (int32_t r = int32_t(chunk) * kChunk; r < std::min(a, int32_t(chunk + 1) * kChunk); ++r) {
      int32_t* row = plane + r * stride;
      AnalyzeRow(row, b, low.data(), high.data());
      for (int32_t k = 0; k < e; ++k) {
        row[k] = low[size_t(k)];
        row[e + k] = high[size_t(k)];
      }
    }
  });
  // Columns a chunk at a time through a transposed copy, so that the plane is read and written
  // along its rows.
  ParallelFor(threads, (b + kChunk - 1) / kChunk, [&](int64_t chunk) {
    const int32_t first = int32_t(chunk) * kChunk, count = std::min(b - first, kChunk);
    std::vector<int32_t> columns(size_t(count) * a), low(longest), high(longest);
    for (int32_t r = 0; r < a; ++r)
      for (int32_t j = 0; j < count; ++j) columns[size_t(j) * a + r] = plane[r * stride + first + j];
    for (int32_t j = 0; j < count; ++j) {
      int32_t* column = &columns[size_t(j) * a];
      AnalyzeColumn(column, a, low.data(), high.data());
      std::copy_n(low.data(), d, column);
      std::copy_n(high.data(), d, column + d);
    }
    for (int32_t r = 0; r < a; ++r)
      for (int32_t j = 0; j < count; ++j) plane[r * stride + first + j] = columns[size_t(j) * a + r];
  });
}

void ReduceLevel(int32_t* plane, int64_t stride, int32_t a, int32_t b) {
  const int32_t d = a / 2, e = b / 2;
  std::vector<double> rows(size_t(a) * e), line(size_t(a > b ? a : b)), fit(size_t(a > b ? a : b));
  for (int32_t r = 0; r < a; ++r) {
    for (int32_t j = 0; j < b; ++j) line[size_t(j)] = plane[r * stride + j];
    InterpolationLeastSquares(line.data(), e, &rows[size_t(r) * e]);
  }
  for (int32_t j = 0; j < e; ++j) {
    for (int32_t r = 0; r < a; ++r) line[size_t(r)] = rows[size_t(r) * e + j];
    InterpolationLeastSquares(line.data(), d, fit.data());
    // The vertical interpolation halves: 2c or 2c + 1 halves to c; of the two, the nearer to the
    // fitted value (so that a flat band stays flat through several reduced levels).
    for (int32_t k = 0; k < d; ++k) {
      const int32_t c = RoundToInt(fit[size_t(k)]);
      plane[k * stride + j] = 2 * c + (2.0 * fit[size_t(k)] - 2.0 * c >= 0.5 ? 1 : 0);
    }
  }
  for (int32_t r = 0; r < a; ++r)
    for (int32_t j = (r < d ? e : 0); j < b; ++j) plane[r * stride + j] = 0;
}

void ForwardTransform(int32_t* plane, int32_t paddedWidth, int32_t paddedHeight, int levels, int uncodedLevels,
                      int threads) {
  for (int i = levels - 1; i >= 0; --i) {
    const int s = levels - 1 - i;
    const int32_t a = paddedHeight >> s, b = paddedWidth >> s;
    if (i >= levels - uncodedLevels) {
      ReduceLevel(plane, paddedWidth, a, b);
    } else {
      AnalyzeLevel(plane, paddedWidth, a, b, threads);
    }
  }
}

void CorrectLevel(const int32_t* target, int64_t targetStride, const int16_t* decodedLow, int32_t* plane,
                  int64_t stride, int32_t a, int32_t b, int threads, const LevelQuantisers* quantisers) {
  const int32_t d = a / 2, e = b / 2;
  const size_t longest = size_t(a > b ? a : b);
  // Horizontal analysis of the target: the low columns the vertical choice aims at, and the
  // nominal details of the horizontal choice.
  std::vector<int32_t> low(size_t(a) * e), high(size_t(a) * e), rebuiltLow(size_t(a) * e);
  constexpr int32_t kChunk = 16;
  ParallelFor(threads, (a + kChunk - 1) / kChunk, [&](int64_t chunk) {
    std::vector<int32_t> l(longest), h(longest);
    for (int32_t r = int32_t(chunk) * kChunk; r < std::min(a, int32_t(chunk + 1) * kChunk); ++r) {
      AnalyzeRow(target + r * targetStride, b, l.data(), h.data());
      std::copy_n(l.data(), e, &low[size_t(r) * e]);
      std::copy_n(h.data(), e, &high[size_t(r) * e]);
    }
  });
  // Records a chosen coefficient at plane position (r, c): its value, and with quantisers its level
  // and the value it stands for: the nominal one, or where the choice among levels (by chosenBy)
  // took another level than the nearest, the chosen value itself (that choice meets the decoder's
  // rounding, which a later weighing of each level against its nominal value would undo).
  auto store = [&](int32_t r, int32_t c, int32_t value, int32_t level, int32_t nominal, const BandQuantiser* chosenBy) {
    plane[r * stride + c] = value;
    if (quantisers) {
      quantisers->levels[r * stride + c] = int8_t(level);
      const int32_t standsFor = chosenBy && chosenBy->Level(nominal) != level ? value : nominal;
      quantisers->nominal[r * stride + c] = int16_t(std::clamp(standsFor, -32768, 32767));
    }
  };
  const BandQuantiser* lowerLeft = quantisers ? &quantisers->lowerLeft : nullptr;
  // The zeros to keep from plane row r on, in column c (every stride values), or null.
  auto zerosAt = [&](int32_t r, int32_t c) -> const int8_t* {
    return quantisers && quantisers->zeros ? quantisers->zeros + r * stride + c : nullptr;
  };
  // Left columns: the decoded low band is fixed; their details are chosen against it. A chunk of
  // columns at a time through transposed copies, so that the planes are read along their rows.
  ParallelFor(threads, (e + kChunk - 1) / kChunk, [&](int64_t chunk) {
    const int32_t first = int32_t(chunk) * kChunk, count = std::min(e - first, kChunk);
    std::vector<int32_t> columns(size_t(count) * a), lows(size_t(count) * d), rebuilt(size_t(count) * a),
        nominalA(longest), nominalB(longest), B(static_cast<size_t>(d)), levels(static_cast<size_t>(d));
    ChainScratch scratch;
    for (int32_t r = 0; r < a; ++r)
      for (int32_t j = 0; j < count; ++j) columns[size_t(j) * a + r] = low[size_t(r) * e + first + j];
    for (int32_t k = 0; k < d; ++k)
      for (int32_t j = 0; j < count; ++j) lows[size_t(j) * d + k] = decodedLow[k * stride + first + j];
    for (int32_t j = 0; j < count; ++j) {
      AnalyzeColumn(&columns[size_t(j) * a], a, nominalA.data(), nominalB.data());
      ChooseColumnDetail(&lows[size_t(j) * d], &columns[size_t(j) * a], a, nominalB.data(), lowerLeft, B.data(),
                         levels.data(), &rebuilt[size_t(j) * a], scratch, zerosAt(d, first + j), stride);
      for (int32_t k = 0; k < d; ++k) store(d + k, first + j, B[size_t(k)], levels[size_t(k)], nominalB[size_t(k)], lowerLeft);
    }
    for (int32_t r = 0; r < a; ++r)
      for (int32_t j = 0; j < count; ++j) rebuiltLow[size_t(r) * e + first + j] = rebuilt[size_t(j) * a + r];
  });
  // Rows: the rebuilt low halves are fixed; the details are chosen against them.
  ParallelFor(threads, (a + kChunk - 1) / kChunk, [&](int64_t chunk) {
    std::vector<int32_t> H(longest);
    ChainScratch scratch;
    for (int32_t r = int32_t(chunk) * kChunk; r < std::min(a, int32_t(chunk + 1) * kChunk); ++r) {
      ChooseRowDetail(&rebuiltLow[size_t(r) * e], target + r * targetStride, b, &high[size_t(r) * e], H.data(), scratch);
      std::copy_n(H.data(), e, &high[size_t(r) * e]);
    }
  });
  // Right columns: the chosen details through the vertical analysis, which the synthesis inverts;
  // with quantisers, the upper half quantised to its nearest levels and the lower half chosen
  // against it in turn.
  ParallelFor(threads, (e + kChunk - 1) / kChunk, [&](int64_t chunk) {
    const int32_t first = int32_t(chunk) * kChunk, count = std::min(e - first, kChunk);
    std::vector<int32_t> columns(size_t(count) * a), A(longest), B(longest), quantisedA(static_cast<size_t>(d)), chosenB(static_cast<size_t>(d)),
        levels(static_cast<size_t>(d)), rebuilt(static_cast<size_t>(a));
    ChainScratch scratch;
    for (int32_t r = 0; r < a; ++r)
      for (int32_t j = 0; j < count; ++j) columns[size_t(j) * a + r] = high[size_t(r) * e + first + j];
    for (int32_t j = 0; j < count; ++j) {
      const int32_t* column = &columns[size_t(j) * a];
      AnalyzeColumn(column, a, A.data(), B.data());
      const int32_t c = e + first + j;
      if (!quantisers) {
        for (int32_t k = 0; k < d; ++k) {
          plane[k * stride + c] = A[size_t(k)];
          plane[(d + k) * stride + c] = B[size_t(k)];
        }
        continue;
      }
      const int8_t* upperZeros = zerosAt(0, c);
      for (int32_t k = 0; k < d; ++k) {
        const int32_t level = upperZeros && upperZeros[k * stride] == 0 ? 0 : quantisers->upperRight.Level(A[size_t(k)]);
        quantisedA[size_t(k)] = quantisers->upperRight.Value(level);
        store(k, c, quantisedA[size_t(k)], level, A[size_t(k)], nullptr);
      }
      ChooseColumnDetail(quantisedA.data(), column, a, B.data(), &quantisers->lowerRight, chosenB.data(),
                         levels.data(), rebuilt.data(), scratch, zerosAt(d, c), stride);
      for (int32_t k = 0; k < d; ++k) store(d + k, c, chosenB[size_t(k)], levels[size_t(k)], B[size_t(k)], &quantisers->lowerRight);
    }
  });
}

}  // namespace quorvane
