// Rate-distortion pruning of zero trees: symbol costs from the plane's statistics, then a depth-first
// walk of every tree that keeps, lowers or zeroes each coefficient and zeroes whole subtrees.
#include "encoder/tree_optimiser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "encoder/parallel.h"

namespace quorvane {

namespace {

inline double Reconstructed(int32_t k, float step) { return double(int32_t(double(k) * double(step))); }

// Bits of each level (index level + 128) and of a zero-tree root, from the symbols the plane's plain
// quantisation would emit under its own zero trees.
struct SymbolCosts {
  std::array<double, 256> level;
  double root;
};

// Costs per coded level (the adaptive model drifts from band to band, so each level is priced by its
// own symbols, with the plane's as a prior where a level has few).
std::vector<SymbolCosts> EstimateCosts(const std::vector<int8_t>& levels, const PlaneLayout& layout, int markLimit,
                                       std::vector<uint8_t>& zeroTree) {
  const int64_t stride = layout.paddedWidth;
  FindZeroTrees(levels, layout, &zeroTree);
  std::vector<std::array<double, 257>> counts(size_t(markLimit) + 1);  // [256]: roots; last: the plane
  for (auto& c : counts) c.fill(0.0);
  for (int j = 0; j < markLimit; ++j)
    for (const DetailBand& band : DetailBandsOf(layout, j))
      for (int32_t u = band.firstRow; u < band.firstRow + band.rows; ++u)
        for (int32_t v = band.firstColumn; v < band.firstColumn + band.columns; ++v) {
          const int64_t pos = u * stride + v;
          // Bit 0: a zero tree starts here; bit 1: covered by a root above or here.
          const bool isCovered = j > 0 && (zeroTree[size_t((u / 2) * stride + v / 2)] & 2);
          const bool root = (zeroTree[size_t(pos)] & 1) && j + 1 < markLimit;
          if (isCovered || root) zeroTree[size_t(pos)] |= 2;
          if (isCovered) continue;
          const size_t symbol = root ? 256 : size_t(levels[size_t(pos)] + 128);
          counts[size_t(j)][symbol] += 1;
          counts[size_t(markLimit)][symbol] += 1;
        }
  const std::array<double, 257>& plane = counts[size_t(markLimit)];
  double planeTotal = 0;
  for (double c : plane) planeTotal += c;
  constexpr double kPrior = 64;  // symbols' worth of the plane's statistics in each level's
  std::vector<SymbolCosts> costs(static_cast<size_t>(markLimit));
  for (int j = 0; j < markLimit; ++j) {
    double total = 0;
    for (double c : counts[size_t(j)]) total += c;
    auto bits = [&](size_t symbol) {
      const double prior = (plane[symbol] + 0.4) / (planeTotal + 2.0);
      return -std::log2((counts[size_t(j)][symbol] + kPrior * prior) / (total + kPrior));
    };
    for (size_t l = 0; l < 256; ++l) costs[size_t(j)].level[l] = bits(l);
    costs[size_t(j)].root = bits(256);
  }
  return costs;
}


// The walk of one plane's trees: each node's best cost and the error of zeroing its subtree come from
// its four children, so nothing per position is kept but the levels themselves (and, when asked for,
// the zero-tree flags of the result).
class TreeWalk {
 public:
  TreeWalk(const std::vector<int16_t>& coefficients, std::vector<int8_t>& levels, const PlaneLayout& layout,
           const float bandStep[], const double errorWeight[], double lambda, const std::vector<SymbolCosts>& costs,
           uint8_t* zeroTrees)
      : coefficients_(coefficients.data()), levels_(levels.data()), lambda_(lambda),
        markLimit_(layout.levels - layout.uncodedLevels), stride_(layout.paddedWidth), zeroTrees_(zeroTrees) {
    // A coefficient whose footprint (with a neighbour's margin) lies wholly in the padding costs no
    // visible error, so nothing stops its pruning.
    const int64_t shownRows = layout.height > 0 ? layout.height : layout.paddedHeight;
    const int64_t shownColumns = layout.width > 0 ? layout.width : layout.paddedWidth;
    for (int j = 0; j < markLimit_; ++j) {
      Level l;
      l.costs = &costs[size_t(j)];
      const int64_t footprint = int64_t(1) << (layout.levels - j);
      const std::array<DetailBand, 3> bands = DetailBandsOf(layout, j);
      for (int o = 0; o < 3; ++o) {
        l.step[o] = bandStep[bands[size_t(o)].index];
        l.weight[o] = errorWeight[bands[size_t(o)].index];
        l.rowsShownBelow[o] = bands[size_t(o)].firstRow + 1 + (shownRows + footprint - 1) / footprint;
        l.columnsShownBelow[o] = bands[size_t(o)].firstColumn + 1 + (shownColumns + footprint - 1) / footprint;
      }
      levelData_.push_back(l);
    }
  }

  struct Outcome {
    double best, zeroError;
    bool zeroTree;  // the subtree codes as all zero
  };

  // Node (u, v), in plane coordinates, of band orientation o at level j.
  Outcome Visit(int j, int o, int32_t u, int32_t v) {
    const bool leaf = j + 1 == markLimit_;
    double childBest = 0, childZero = 0;
    bool childrenZero = true;
    if (!leaf)
      for (int e = 0; e < 2; ++e)
        for (int f = 0; f < 2; ++f) {
          const Outcome child = Visit(j + 1, o, 2 * u + e, 2 * v + f);
          childBest += child.best;
          childZero += child.zeroError;
          childrenZero = childrenZero && child.zeroTree;
        }
    const Level& l = levelData_[size_t(j)];
    const SymbolCosts& costs = *l.costs;
    const float step = l.step[o];
    const bool shown = u < l.rowsShownBelow[o] && v < l.columnsShownBelow[o];
    const double weight = shown ? l.weight[o] : 0.0;
    const int64_t pos = u * stride_ + v;
    const double c = coefficients_[pos];
    const int32_t k = levels_[pos];
    const double ownZero = weight * c * c;
    // Keep the level, or one step nearer zero, with the children as they chose.
    int32_t chosen = k;
    double keep = ownZero + lambda_ * costs.level[128] + childBest;
    if (k != 0) {
      const double magnitude = std::abs(c);
      const int32_t size = std::abs(k), sign = k < 0 ? -1 : 1;
      const double e = magnitude - Reconstructed(size, step);
      keep = weight * e * e + lambda_ * costs.level[size_t(k + 128)] + childBest;
      const double lower = size > 1 ? magnitude - Reconstructed(size - 1, step) : magnitude;
      const double cost = weight * lower * lower + lambda_ * costs.level[size_t(k - sign + 128)] + childBest;
      if (cost < keep) {
        keep = cost;
        chosen = k - sign;
      }
    }
    // Or zero the whole subtree: one root symbol (a plain zero at the finest coded level).
    const double prune = ownZero + childZero + lambda_ * (leaf ? costs.level[128] : costs.root);
    if (prune <= keep) {
      if (!childrenZero || k != 0) ZeroSubtree(j, u, v);
      if (zeroTrees_) zeroTrees_[pos] = 1;
      return {prune, ownZero + childZero, true};
    }
    levels_[pos] = int8_t(chosen);
    const bool zeroTree = chosen == 0 && childrenZero;
    if (zeroTrees_) zeroTrees_[pos] = zeroTree ? 1 : 0;
    return {keep, ownZero + childZero, zeroTree};
  }

 private:
  struct Level {
    const SymbolCosts* costs;
    float step[3];
    double weight[3];
    int64_t rowsShownBelow[3], columnsShownBelow[3];
  };

  void ZeroSubtree(int j, int32_t u, int32_t v) {
    levels_[u * stride_ + v] = 0;
    for (int64_t d = 1, size = 2; j + d < markLimit_; ++d, size *= 2) {
      const int64_t top = int64_t(u) << d, left = int64_t(v) << d;
      for (int64_t r = 0; r < size; ++r) {
        std::fill_n(levels_ + (top + r) * stride_ + left, size, int8_t(0));
        if (zeroTrees_) std::fill_n(zeroTrees_ + (top + r) * stride_ + left, size, uint8_t(1));
      }
    }
  }

  const int16_t* coefficients_;
  int8_t* levels_;
  const double lambda_;
  const int markLimit_;
  const int64_t stride_;
  uint8_t* zeroTrees_;
  std::vector<Level> levelData_;
};

}  // namespace

void OptimiseZeroTrees(const std::vector<int16_t>& coefficients, std::vector<int8_t>& levels,
                       const PlaneLayout& layout, const float bandStep[], const double errorWeight[], double lambda,
                       int threads, std::vector<uint8_t>* zeroTrees) {
  const int markLimit = layout.levels - layout.uncodedLevels;
  if (zeroTrees) zeroTrees->assign(levels.size(), 0);
  if (markLimit <= 0) return;
  std::vector<SymbolCosts> levelCosts;
  {
    std::vector<uint8_t> flags;
    levelCosts = EstimateCosts(levels, layout, markLimit, flags);
  }
  // The trees are disjoint: rows of roots go to different threads.
  TreeWalk walk(coefficients, levels, layout, bandStep, errorWeight, lambda, levelCosts,
                zeroTrees ? zeroTrees->data() : nullptr);
  const std::array<DetailBand, 3> roots = DetailBandsOf(layout, 0);
  ParallelFor(threads, 3 * int64_t(roots[0].rows), [&](int64_t n) {
    const DetailBand& band = roots[size_t(n % 3)];
    const int32_t u = band.firstRow + int32_t(n / 3);
    for (int32_t v = band.firstColumn; v < band.firstColumn + band.columns; ++v) (void)walk.Visit(0, int(n % 3), u, v);
  });
}

}  // namespace quorvane
