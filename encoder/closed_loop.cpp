// Closed-loop transform: each level's details chosen against what the coarser levels really decode
// to, so that the rounding the decoder's integer synthesis cannot express does not add up.
#include "encoder/closed_loop.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "encoder/forward_filters.h"
#include "reconstruct/reconstruct.h"

namespace quorvane {

namespace {

int64_t SquaredError(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int32_t stride, int32_t width,
                     int32_t height) {
  int64_t error = 0;
  for (int32_t r = 0; r < height; ++r)
    for (int32_t c = 0; c < width; ++c) {
      const int64_t miss = int64_t(a[size_t(r) * stride + c]) - b[size_t(r) * stride + c];
      error += miss * miss;
    }
  return error;
}

void* AllocateFromC(void*, size_t bytes, bool zeroFill) {
  if (bytes == 0) bytes = 1;
  return zeroFill ? std::calloc(bytes, 1) : std::malloc(bytes);
}
void ReleaseToC(void*, void* block) { std::free(block); }
const BlockHeap kCHeap = {AllocateFromC, ReleaseToC, nullptr};

inline int16_t Clamp16(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }

}  // namespace

const BlockHeap* ThreadSafeBlocks() { return &kCHeap; }

bool SynthesisePlane(std::vector<int16_t>& plane, int32_t paddedWidth, int32_t paddedHeight, int levels,
                     int uncodedLevels) {
  const BlockHeap* const blocks = ThreadSafeBlocks();
  const int coded = levels - uncodedLevels;
  for (int level = 0; level < levels; ++level) {
    const int s = levels - 1 - level;
    const uint32_t a = uint32_t(paddedHeight >> s), b = uint32_t(paddedWidth >> s);
    const uint16_t failed = level < coded ? SynthesizeLevel(plane.data(), size_t(paddedWidth), a, b, blocks)
                                          : InterpolateLevel(plane.data(), size_t(paddedWidth), a, b, blocks);
    if (failed) return false;
  }
  return true;
}

std::vector<int16_t> ClosedLoopTransform(const std::vector<int16_t>& samples, int32_t paddedWidth,
                                         int32_t paddedHeight, int32_t width, int32_t height, int levels,
                                         int uncodedLevels, int threads) {
  const size_t n = samples.size();
  const int coded = levels - uncodedLevels;
  const int64_t stride = paddedWidth;
  // The open-loop pyramid, keeping each coded level's input: the target of its closed-loop choice.
  std::vector<int32_t> wide(samples.begin(), samples.end());
  std::vector<std::vector<int32_t>> targets(static_cast<size_t>(levels));
  for (int i = levels - 1; i >= 0; --i) {
    const int s = levels - 1 - i;
    const int32_t a = paddedHeight >> s, b = paddedWidth >> s;
    if (i >= coded) {
      ReduceLevel(wide.data(), stride, a, b);
    } else {
      std::vector<int32_t>& t = targets[size_t(i)];
      t.resize(size_t(a) * b);
      for (int32_t r = 0; r < a; ++r) std::copy_n(&wide[size_t(r * stride)], b, &t[size_t(r) * b]);
      AnalyzeLevel(wide.data(), stride, a, b, threads);
    }
  }
  std::vector<int16_t> openLoop(n);
  for (size_t k = 0; k < n; ++k) openLoop[k] = Clamp16(wide[k]);
  if (coded == 0) return openLoop;

  // Coarse to fine: decode the level as the decoder will, with the details chosen against the low
  // band the coarser levels decode to.
  const BlockHeap* const blocks = ThreadSafeBlocks();
  std::vector<int16_t> decoded(n, 0);
  {
    const int32_t a = paddedHeight >> levels, b = paddedWidth >> levels;
    for (int32_t r = 0; r < a; ++r) std::copy_n(&openLoop[size_t(r * stride)], b, &decoded[size_t(r * stride)]);
  }
  for (int i = 0; i < coded; ++i) {
    const int s = levels - 1 - i;
    const int32_t a = paddedHeight >> s, b = paddedWidth >> s, d = a / 2, e = b / 2;
    CorrectLevel(targets[size_t(i)].data(), b, decoded.data(), wide.data(), stride, a, b, threads);
    std::vector<int32_t>().swap(targets[size_t(i)]);
    for (int32_t r = 0; r < a; ++r)
      for (int32_t c = (r < d ? e : 0); c < b; ++c) decoded[size_t(r * stride + c)] = Clamp16(wide[size_t(r * stride + c)]);
    if (SynthesizeLevel(decoded.data(), size_t(stride), uint32_t(a), uint32_t(b), blocks)) return openLoop;
  }
  for (int i = coded; i < levels; ++i) {
    const int s = levels - 1 - i;
    if (InterpolateLevel(decoded.data(), size_t(stride), uint32_t(paddedHeight >> s), uint32_t(paddedWidth >> s),
                         blocks))
      return openLoop;
  }
  std::vector<int16_t> closedLoop(n);
  for (size_t k = 0; k < n; ++k) closedLoop[k] = Clamp16(wide[k]);
  // Kept only where it decodes nearer than the open loop (it always has on the pictures measured).
  std::vector<int16_t> open = openLoop;
  if (!SynthesisePlane(open, paddedWidth, paddedHeight, levels, uncodedLevels)) return closedLoop;
  const int64_t closedError = SquaredError(decoded, samples, paddedWidth, width, height);
  const int64_t openError = SquaredError(open, samples, paddedWidth, width, height);
  return closedError <= openError ? closedLoop : openLoop;
}

ClosedLoopPyramid MakeClosedLoopPyramid(const std::vector<int16_t>& samples, int32_t paddedWidth,
                                        int32_t paddedHeight, int levels, int uncodedLevels, int threads) {
  ClosedLoopPyramid p;
  p.paddedWidth = paddedWidth;
  p.paddedHeight = paddedHeight;
  p.levels = levels;
  p.uncodedLevels = uncodedLevels;
  const int coded = levels - uncodedLevels;
  const int64_t stride = paddedWidth;
  p.coarsest.assign(samples.begin(), samples.end());
  p.targets.resize(size_t(coded));
  for (int i = levels - 1; i >= 0; --i) {
    const int s = levels - 1 - i;
    const int32_t a = paddedHeight >> s, b = paddedWidth >> s;
    if (i >= coded) {
      ReduceLevel(p.coarsest.data(), stride, a, b);
    } else {
      std::vector<int32_t>& t = p.targets[size_t(i)];
      t.resize(size_t(a) * b);
      for (int32_t r = 0; r < a; ++r) std::copy_n(&p.coarsest[size_t(r * stride)], b, &t[size_t(r) * b]);
      AnalyzeLevel(p.coarsest.data(), stride, a, b, threads);
    }
  }
  return p;
}

bool QuantiseInClosedLoop(const ClosedLoopPyramid& p, const BandQuantiser quantisers[], std::vector<int8_t>* levels,
                          std::vector<int16_t>* nominal, int threads, const std::vector<int8_t>* zeros) {
  const int64_t stride = p.paddedWidth;
  const size_t n = size_t(p.paddedWidth) * size_t(p.paddedHeight);
  const int coded = p.levels - p.uncodedLevels;
  const PlaneLayout layout{p.paddedWidth, p.paddedHeight, p.levels, p.uncodedLevels};
  const BlockHeap* const blocks = ThreadSafeBlocks();
  std::vector<int32_t> wide(n, 0);
  std::vector<int16_t> decoded(n, 0);
  levels->assign(n, 0);
  nominal->assign(n, 0);
  const int32_t h0 = p.paddedHeight >> p.levels, w0 = p.paddedWidth >> p.levels;
  const BandQuantiser& approximation = quantisers[3 * p.levels];
  for (int32_t r = 0; r < h0; ++r)
    for (int32_t c = 0; c < w0; ++c) {
      const size_t at = size_t(r * stride + c);
      const int32_t v = std::clamp(p.coarsest[at], -32768, 32767);
      const int32_t level = approximation.Level(v);
      (*levels)[at] = int8_t(level);
      (*nominal)[at] = int16_t(v);
      decoded[at] = Clamp16(approximation.Value(level));
    }
  for (int i = 0; i < coded; ++i) {
    const int s = p.levels - 1 - i;
    const int32_t a = p.paddedHeight >> s, b = p.paddedWidth >> s, d = a / 2, e = b / 2;
    const std::array<DetailBand, 3> bands = DetailBandsOf(layout, i);
    const LevelQuantisers level{quantisers[bands[0].index], quantisers[bands[1].index], quantisers[bands[2].index],
                                levels->data(), nominal->data(), zeros ? zeros->data() : nullptr};
    CorrectLevel(p.targets[size_t(i)].data(), b, decoded.data(), wide.data(), stride, a, b, threads, &level);
    for (int32_t r = 0; r < a; ++r)
      for (int32_t c = (r < d ? e : 0); c < b; ++c) decoded[size_t(r * stride + c)] = Clamp16(wide[size_t(r * stride + c)]);
    if (i + 1 < coded && SynthesizeLevel(decoded.data(), size_t(stride), uint32_t(a), uint32_t(b), blocks)) return false;
  }
  return true;
}

}  // namespace quorvane
