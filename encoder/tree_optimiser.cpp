// Rate-distortion pruning of zero trees: symbol costs from the plane's statistics, then one pass from
// the finest coded level up that keeps, lowers or zeroes each coefficient and zeroes whole subtrees.
#include "encoder/tree_optimiser.h"

#include <array>
#include <cmath>
#include <cstdlib>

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
std::vector<SymbolCosts> EstimateCosts(const std::vector<int16_t>& levels, const PlaneLayout& layout, int markLimit,
                                       std::vector<uint8_t>& zeroTree, std::vector<uint8_t>& covered) {
  const int64_t stride = layout.paddedWidth;
  FindZeroTrees(levels, layout, &zeroTree);
  std::vector<std::array<double, 257>> counts(size_t(markLimit) + 1);  // [256]: roots; last: the plane
  for (auto& c : counts) c.fill(0.0);
  for (int j = 0; j < markLimit; ++j)
    for (const DetailBand& band : DetailBandsOf(layout, j))
      for (int32_t u = band.firstRow; u < band.firstRow + band.rows; ++u)
        for (int32_t v = band.firstColumn; v < band.firstColumn + band.columns; ++v) {
          const int64_t pos = u * stride + v;
          const bool isCovered = j > 0 && covered[size_t((u / 2) * stride + v / 2)];
          const bool root = zeroTree[size_t(pos)] && j + 1 < markLimit;
          covered[size_t(pos)] = isCovered || root;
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

}  // namespace

void OptimiseZeroTrees(const std::vector<int32_t>& coefficients, std::vector<int16_t>& levels,
                       const PlaneLayout& layout, const float bandStep[], const double errorWeight[], double lambda) {
  const int markLimit = layout.levels - layout.uncodedLevels;
  if (markLimit <= 0) return;
  const int64_t stride = layout.paddedWidth;
  std::vector<uint8_t> flags(levels.size(), 0), covered(levels.size(), 0);
  const std::vector<SymbolCosts> levelCosts = EstimateCosts(levels, layout, markLimit, flags, covered);

  // Per position: best cost of its subtree as coded from it, the error of zeroing the subtree, and
  // whether the best is the zero tree (flags: 1 pruned).
  std::vector<float> best(levels.size(), 0.0f), zeroError(levels.size(), 0.0f);
  for (int j = markLimit - 1; j >= 0; --j) {
    const bool leaf = j + 1 == markLimit;
    const SymbolCosts& costs = levelCosts[size_t(j)];
    for (const DetailBand& band : DetailBandsOf(layout, j)) {
      const float step = bandStep[band.index];
      const double bandWeight = errorWeight[band.index];
      // A coefficient whose footprint (with a neighbour's margin) lies wholly in the padding costs
      // no visible error, so nothing stops its pruning.
      const int64_t footprint = int64_t(1) << (layout.levels - j);
      const int64_t shownRows = layout.height > 0 ? layout.height : layout.paddedHeight;
      const int64_t shownColumns = layout.width > 0 ? layout.width : layout.paddedWidth;
      for (int32_t u = band.firstRow; u < band.firstRow + band.rows; ++u) {
        const bool rowShown = (u - band.firstRow - 1) * footprint < shownRows;
        for (int32_t v = band.firstColumn; v < band.firstColumn + band.columns; ++v) {
          const bool shown = rowShown && (v - band.firstColumn - 1) * footprint < shownColumns;
          const double weight = shown ? bandWeight : 0.0;
          const int64_t pos = u * stride + v;
          const double c = coefficients[size_t(pos)];
          const int32_t k = levels[size_t(pos)];
          double childBest = 0, childZero = 0;
          if (!leaf) {
            const size_t first = size_t(2 * u * stride + 2 * v), below = first + size_t(stride);
            childBest = double(best[first]) + best[first + 1] + best[below] + best[below + 1];
            childZero = double(zeroError[first]) + zeroError[first + 1] + zeroError[below] + zeroError[below + 1];
          }
          const double ownZero = weight * c * c;
          zeroError[size_t(pos)] = float(ownZero + childZero);
          // Keep the level, or one step nearer zero, with the children as they chose.
          int32_t chosen = k;
          double keep = ownZero + lambda * costs.level[128] + childBest;
          if (k != 0) {
            const double magnitude = std::abs(c);
            const int32_t size = std::abs(k), sign = k < 0 ? -1 : 1;
            const double e = magnitude - Reconstructed(size, step);
            keep = weight * e * e + lambda * costs.level[size_t(k + 128)] + childBest;
            if (size > 1) {
              const double lower = magnitude - Reconstructed(size - 1, step);
              const double cost = weight * lower * lower + lambda * costs.level[size_t(k - sign + 128)] + childBest;
              if (cost < keep) {
                keep = cost;
                chosen = k - sign;
              }
            } else {
              const double cost = ownZero + lambda * costs.level[128] + childBest;
              if (cost < keep) {
                keep = cost;
                chosen = 0;
              }
            }
          }
          // Or zero the whole subtree: one root symbol (a plain zero at the finest coded level).
          const double prune = ownZero + childZero + lambda * (leaf ? costs.level[128] : costs.root);
          if (prune <= keep) {
            best[size_t(pos)] = float(prune);
            flags[size_t(pos)] = 1;
          } else {
            best[size_t(pos)] = float(keep);
            flags[size_t(pos)] = 0;
            levels[size_t(pos)] = int16_t(chosen);
          }
        }
      }
    }
  }
  // Zero every pruned subtree, coarsest first.
  for (int j = 0; j < markLimit; ++j)
    for (const DetailBand& band : DetailBandsOf(layout, j))
      for (int32_t u = band.firstRow; u < band.firstRow + band.rows; ++u)
        for (int32_t v = band.firstColumn; v < band.firstColumn + band.columns; ++v) {
          const int64_t pos = u * stride + v;
          const bool parentPruned = j > 0 && covered[size_t((u / 2) * stride + v / 2)];
          covered[size_t(pos)] = parentPruned || flags[size_t(pos)];
          if (covered[size_t(pos)]) levels[size_t(pos)] = 0;
        }
}
