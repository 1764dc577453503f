// The encoder's driver: colour transform, planes and their pyramids, band steps, rate search, file
// layout, and the check decode that measures what the file really gives.
#include "encoder/encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <iterator>

#include "codec/codec.h"
#include "codec/header_layout.h"
#include "decode/decode.h"
#include "encoder/closed_loop.h"
#include "encoder/forward_filters.h"
#include "encoder/parallel.h"
#include "encoder/tree_optimiser.h"
#include "encoder/zero_tree_coder.h"
#include "reconstruct/reconstruct.h"

namespace quorvane {

namespace {

constexpr int kDefaultLevels = 5;
constexpr int32_t kLumaOffset = 128;  // y samples are centred on zero; the decoder adds this back
// The range of the global step that rate searches cover: finer than any band can use (their steps
// stop at 1), coarser than any picture needs.
constexpr double kFinestStep = 0.5;
constexpr double kCoarsestStep = 8192;
// Global steps of kCoarseStep and coarser are coarse, of kFineStep and finer fine, log-linear
// between: some choices differ between the two (FineShare gives 0 for coarse, 1 for fine).
constexpr double kCoarseStep = 10, kFineStep = 6;
double FineShare(double globalStep) {
  return std::clamp(std::log(kCoarseStep / globalStep) / std::log(kCoarseStep / kFineStep), 0.0, 1.0);
}
// Picture error one bit is worth, per squared global step: the slope of the zero-tree pruning. At
// fine steps the closed loop's second pass takes up much of what the pruning loses, so it prunes
// more there.
constexpr double kTreeLambda = 0.09, kFineTreeLambda = 0.15;
// Chrominance steps a little coarser than their share of the picture error asks at coarse steps:
// the adaptive model codes the chroma planes' many zeros so cheaply that the finer steps buy less
// than in luminance. At fine steps (with the quantisation in closed loop) their share itself.
constexpr double kChromaScale = 1.2, kFineChromaScale = 1.0;
// Pictures of at most this many pixels are quantised in closed loop and try fewer levels.
constexpr int64_t kClosedLoopQuantisationPixels = int64_t(2) << 20;
// Bands of this step or finer choose each detail in closed loop among the nearest level and the
// levels either side, to meet the decoder's rounding; coarser bands take the nearest level, since
// a level further out costs more bits than the rounding it meets is worth there.
constexpr double kNeighbourChoiceStep = 8;
// Detail levels round toward zero by this much before the pruning looks at them.
constexpr double kDetailRounding = 0.47;
// The approximation band's step, coarser than its gain asks: its levels spread widely, and every
// distinct level costs an alphabet byte and a share of the model that halving never takes back.
constexpr double kApproximationScale = 1.7;

// The decoder's YIQ to RGB matrix (its tables' coefficients / 1024), rows red, green, blue.
constexpr double kYiqToRgb[3][3] = {{1.0, 979 / 1024.0, 636 / 1024.0},
                                    {1.0, -279 / 1024.0, -662 / 1024.0},
                                    {1.0, -1133 / 1024.0, 1744 / 1024.0}};

struct Matrix3 {
  double m[3][3];
};

Matrix3 Inverse(const double a[3][3]) {
  Matrix3 r{};
  const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
      r.m[i][j] = (a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0]) / det;
    }
  return r;
}

// Squared-error weight of each plane in the RGB picture: the sum of its squared matrix column.
double PlaneWeight(int p) {
  double w = 0;
  for (int c = 0; c < 3; ++c) w += kYiqToRgb[c][p] * kYiqToRgb[c][p];
  return w;
}

inline int32_t FloorToInt(double v) { return int32_t(std::floor(v)); }

// Pixels with a channel at 0 or 255: how far each plane value may move from the nearest colour's,
// the weight of a miss by one in one plane, and the cost of a unit moved (squared), which keeps the
// planes smooth where nothing is gained.
constexpr int32_t kLimitedSearch = 2;
constexpr double kMissWeight = 0.1, kMoveCost = 0.02;

// Planes before the transform: paddedHeight rows of paddedWidth samples, plane row 0 holding the
// picture's bottom row (the decoder's bitmap is bottom-up), the padding repeating the edge samples.
struct Planes {
  int32_t width = 0, height = 0, paddedWidth = 0, paddedHeight = 0;
  std::vector<int16_t> samples[3];
};

// The integer y, i, q whose decoded colour is nearest to each pixel, through the decoder's own tables.
// With redBlueExchanged (2.3 files) the picture's blue is fed where the decoder computes red.
void ColourPlanes(const EncoderPicture& pic, bool redBlueExchanged, Planes* planes, int threads) {
  static const Matrix3 toYiq = Inverse(kYiqToRgb);
  const ChromaTables& t = YiqTables();
  const int64_t stride = planes->paddedWidth;
  ParallelFor(threads, pic.height, [&](int64_t rowIndex) {
    const int32_t r = int32_t(rowIndex);
    const uint8_t* row = pic.pixels + size_t(pic.height - 1 - r) * pic.width * 3;
    for (int32_t k = 0; k < pic.width; ++k) {
      int rgb[3] = {row[3 * k], row[3 * k + 1], row[3 * k + 2]};
      if (redBlueExchanged) std::swap(rgb[0], rgb[2]);
      double exact[3];
      for (int p = 0; p < 3; ++p)
        exact[p] = toYiq.m[p][0] * rgb[0] + toYiq.m[p][1] * rgb[1] + toYiq.m[p][2] * rgb[2];
      const int32_t y0 = FloorToInt(exact[0]), i0 = FloorToInt(exact[1]), q0 = FloorToInt(exact[2]);
      int64_t bestError = -1;
      int32_t best[3] = {y0, i0, q0};
      for (int c = 0; c < 4; ++c) {
        const int32_t i = std::clamp(i0 + (c & 1), -256, 255), q = std::clamp(q0 + ((c >> 1) & 1), -256, 255);
        const int ii = i + 256, qi = q + 256;
        const int32_t toRed = t.redFromI[ii] + t.redFromQ[qi], toGreen = t.greenFromI[ii] + t.greenFromQ[qi],
                      toBlue = t.blueFromI[ii] + t.blueFromQ[qi];
        // The luminance that brings the three sums nearest (it adds to each alike): their mean
        // distance, rounded.
        const int32_t sum = rgb[0] - toRed + rgb[1] - toGreen + rgb[2] - toBlue;
        const int32_t y = sum >= 0 ? (sum + 1) / 3 : -((-sum + 1) / 3);
        // The decoder limits each sum to a byte (its clamp table may not be built yet here).
        const int32_t red = std::clamp(y + toRed, 0, 255);
        const int32_t green = std::clamp(y + toGreen, 0, 255);
        const int32_t blue = std::clamp(y + toBlue, 0, 255);
        const int64_t error = int64_t(red - rgb[0]) * (red - rgb[0]) + int64_t(green - rgb[1]) * (green - rgb[1]) +
                              int64_t(blue - rgb[2]) * (blue - rgb[2]);
        if (bestError < 0 || error < bestError) {
          bestError = error;
          best[0] = y;
          best[1] = i;
          best[2] = q;
        }
      }
      // A channel at 0 or 255 is limited by the decoder: sums beyond it decode alike. There the
      // plane values are chosen for the error they give when the decoder's synthesis misses them
      // by one (as its rounding often does at fine steps), so that such misses fall beyond the
      // limit where they cost nothing.
      const bool limited = std::min({rgb[0], rgb[1], rgb[2]}) == 0 || std::max({rgb[0], rgb[1], rgb[2]}) == 255;
      if (limited) {
        auto errorOf = [&](int32_t y, int32_t i, int32_t q) {
          const int ii = std::clamp(i, -256, 255) + 256, qi = std::clamp(q, -256, 255) + 256;
          const int32_t sums[3] = {y + t.redFromI[ii] + t.redFromQ[qi], y + t.greenFromI[ii] + t.greenFromQ[qi],
                                   y + t.blueFromI[ii] + t.blueFromQ[qi]};
          int64_t e = 0;
          for (int c = 0; c < 3; ++c) {
            const int32_t d = std::clamp(sums[c], 0, 255) - rgb[c];
            e += int64_t(d) * d;
          }
          return e;
        };
        const int32_t centre[3] = {best[0], best[1], best[2]};
        double bestScore = -1;
        for (int32_t dy = -kLimitedSearch; dy <= kLimitedSearch; ++dy)
          for (int32_t di = -kLimitedSearch; di <= kLimitedSearch; ++di)
            for (int32_t dq = -kLimitedSearch; dq <= kLimitedSearch; ++dq) {
              const int32_t y = centre[0] + dy, i = centre[1] + di, q = centre[2] + dq;
              if (i < -256 || i > 255 || q < -256 || q > 255) continue;
              const int64_t here = errorOf(y, i, q);
              if (here > bestError) continue;  // never worse where the decoder hits the value
              const int64_t missed = errorOf(y - 1, i, q) + errorOf(y + 1, i, q) + errorOf(y, i - 1, q) +
                                     errorOf(y, i + 1, q) + errorOf(y, i, q - 1) + errorOf(y, i, q + 1);
              const double score = double(here) + kMissWeight * double(missed) + kMoveCost * (dy * dy + di * di + dq * dq);
              if (bestScore < 0 || score < bestScore) {
                bestScore = score;
                best[0] = y;
                best[1] = i;
                best[2] = q;
              }
            }
      }
      for (int p = 0; p < 3; ++p)
        planes->samples[p][size_t(r * stride + k)] = int16_t(best[p] - (p == 0 ? kLumaOffset : 0));
    }
  });
}

void GreyPlane(const EncoderPicture& pic, Planes* planes) {
  const int64_t stride = planes->paddedWidth;
  for (int32_t r = 0; r < pic.height; ++r) {
    const size_t rowStart = size_t(pic.height - 1 - r) * pic.width * size_t(pic.channels);
    for (int32_t k = 0; k < pic.width; ++k) {
      const uint8_t* px = pic.pixels + rowStart + size_t(k) * pic.channels;
      const int32_t grey = pic.channels == 1 ? px[0] : int32_t(std::lround(0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2]));
      planes->samples[0][size_t(r * stride + k)] = int16_t(grey - kLumaOffset);
    }
  }
}

// The picture's planes into planes (whose sizes and samples are set), without padding.
void MakePlanes(const EncoderPicture& picture, const EncodeOptions& options, Planes* planes, int threads) {
  if (picture.channels == 3 && !options.grey) {
    ColourPlanes(picture, options.minorVersion == 3, planes, threads);
  } else {
    GreyPlane(picture, planes);
  }
}

void PadPlane(std::vector<int16_t>& s, const Planes& p) {
  const int64_t stride = p.paddedWidth;
  for (int32_t r = 0; r < p.height; ++r)
    for (int32_t k = p.width; k < p.paddedWidth; ++k) s[size_t(r * stride + k)] = s[size_t(r * stride + p.width - 1)];
  for (int32_t r = p.height; r < p.paddedHeight; ++r)
    std::copy_n(s.begin() + (p.height - 1) * stride, stride, s.begin() + r * stride);
}

// Linear versions of the decoder's one-dimensional filters, to weigh the bands by their gain.
// vertical: the synthesis of rows (low half 1/2, details 1/4 beside, even = mean - detail);
// horizontal: that of columns (low 1, details 1/2 beside, even = mean - 2 detail).
std::vector<double> LinearSynthesis(const std::vector<double>& in, bool vertical, bool interpolate) {
  const size_t n = in.size(), m = n / 2;
  std::vector<double> out(n);
  const double lowGain = vertical ? 0.5 : 1.0, detailGain = vertical ? 0.25 : 0.5, evenDetail = vertical ? 1.0 : 2.0;
  for (size_t k = 0; k < m; ++k) {
    const double next = k + 1 < m ? in[m + k + 1] : 0.0;
    out[2 * k + 1] = interpolate ? lowGain * in[k] : lowGain * in[k] + detailGain * (in[m + k] + next);
  }
  for (size_t k = 0; k < m; ++k) {
    const double before = k > 0 ? out[2 * k - 1] : out[1];
    const double predicted = k > 0 ? 0.5 * (before + out[2 * k + 1]) : out[1];
    out[2 * k] = interpolate ? predicted : predicted - evenDetail * in[m + k];
  }
  return out;
}

// Squared gain of a unit coefficient in the low (detail == false) or detail half of level j, carried
// through the finer levels to the picture, along one direction.
double ChainGain(int levels, int codedLevels, int j, bool detail, bool vertical) {
  const size_t length = size_t(16) << levels;
  const size_t size = length >> (levels - 1 - j);  // samples in and out of the level-j synthesis
  std::vector<double> signal(size, 0.0);
  signal[(detail ? size / 2 : 0) + size / 4] = 1.0;
  for (int level = j; level < levels; ++level) {
    signal = LinearSynthesis(signal, vertical, level >= codedLevels);
    if (level + 1 < levels) {
      std::vector<double> wider(signal.size() * 2, 0.0);
      std::copy(signal.begin(), signal.end(), wider.begin());
      signal.swap(wider);
    }
  }
  double energy = 0;
  for (double v : signal) energy += v * v;
  return energy;
}

struct BandStep {
  int16_t max = 0, min = 0, levels = 0;
  float step = 0;      // of the positive levels, bandMax / bandLevels as the decoder computes it
  float negative = 0;  // of the negative levels, -bandMin / bandLevels
};

// Steps of both signs as the decoder's quotients bandMax / bandLevels and -bandMin / bandLevels,
// kept as precise as 16 bits allow.
BandStep RepresentSteps(double positive, double negative) {
  positive = std::clamp(positive, 1.0 / 64, 32767.0);
  negative = std::clamp(negative, 1.0 / 64, 32767.0);
  const int32_t n = std::clamp(int32_t(32767 / std::max(positive, negative)), 1, 32767);
  const int32_t mp = std::clamp(int32_t(std::lround(positive * n)), 1, 32767);
  const int32_t mn = std::clamp(int32_t(std::lround(negative * n)), 1, 32767);
  BandStep b;
  b.max = int16_t(mp);
  b.min = int16_t(-mn);
  b.levels = int16_t(n);
  b.step = float(mp) / float(n);
  b.negative = float(mn) / float(n);
  return b;
}

BandStep RepresentStep(double s) { return RepresentSteps(s, s); }


// The approximation band has no special levels: its levels reach -127 and 127 (-128 stays out, so
// that a plane never needs more than the alphabet's 255 characters).
constexpr int kLargestApproximationLevel = 127;

// The approximation band as a band rectangle.
DetailBand ApproximationBand(const PlaneLayout& l) {
  return {0, l.paddedHeight >> l.levels, 0, l.paddedWidth >> l.levels, 3 * l.levels};
}

// One transformed plane ready for quantisation.
struct PlaneCoefficients {
  std::vector<int16_t> coefficients;  // 16 bits, as the decoder's planes hold them
  PlaneLayout layout;
  double bandWeight[31];  // reconstruction gain (squared) per subband index
  int32_t bandLargest[31];
  int32_t approximationLargest[2];  // the largest positive and negative approximation coefficient
  std::vector<uint32_t> magnitudes[31];  // per coded band: how many coefficients of each magnitude
  double planeFactor;     // step multiplier for the plane's share in the picture error
  bool chroma;            // a chrominance plane
  // The open-loop pyramid for quantisation in closed loop; null: quantise coefficients as they are.
  std::shared_ptr<const ClosedLoopPyramid> pyramid;
};

struct QuantisedPlane {
  std::vector<int8_t> levels;
  std::vector<uint8_t> zeroTrees;  // FindZeroTrees' flags of levels, or empty
  BandStep steps[31];
};

int8_t QuantiseLevel(int32_t c, float step, double rounding, int32_t largest = kLargestLevel) {
  const int32_t k = QuantiseMagnitude(c, step, rounding, largest);
  return int8_t(c < 0 ? -k : k);
}

// The approximation band's level for coefficient c, with its own step for each sign and its wider
// range, rounded to nearest.
int8_t QuantiseApproximation(int32_t c, const BandStep& st) {
  return QuantiseLevel(c, c < 0 ? st.negative : st.step, 0.5, kLargestApproximationLevel);
}

// The decoder's step of band b of the plane for the global step.
BandStep BandStepFor(const PlaneCoefficients& pc, int b, double globalStep) {
  const int L = pc.layout.levels;
  const bool approximation = b == 3 * L;
  const double chromaScale =
      !pc.chroma ? 1.0 : pc.pyramid ? kChromaScale + FineShare(globalStep) * (kFineChromaScale - kChromaScale) : kChromaScale;
  const double wanted = (approximation ? kApproximationScale : 1.0) * globalStep * chromaScale * pc.planeFactor /
                        std::sqrt(pc.bandWeight[b]);
  // Never so fine that the band's largest coefficient would need more than the largest level, and
  // never below 1: coefficients are integers, and the decoder's truncation of k x step would turn
  // a finer step's small levels into zeros. The approximation band's two signs have floors of
  // their own (its coefficients are mostly of one sign where the picture is bright or dark).
  if (approximation) {
    auto floorFor = [&](int32_t largest) {
      return std::max(1.0, (largest + 0.5) / (kLargestApproximationLevel + 0.49));
    };
    return RepresentSteps(std::max(wanted, floorFor(pc.approximationLargest[0])),
                          std::max(wanted, floorFor(pc.approximationLargest[1])));
  }
  const double floor = std::max(1.0, (pc.bandLargest[b] + 0.5) / (kLargestLevel + 0.49));
  return RepresentStep(std::max(wanted, floor));
}

// Bits of the plane's coded bands at the global step by the levels' zeroth-order entropy per band,
// from the magnitudes' histograms (sign bits included). Zero trees and the adaptive model make the
// real stream smaller, but its size follows this estimate's shape closely enough to aim the first
// trials of a rate search.
double EstimatedBits(const PlaneCoefficients& pc, double globalStep) {
  double bits = 0;
  for (int b = 0; b <= 3 * pc.layout.levels; ++b) {
    const std::vector<uint32_t>& histogram = pc.magnitudes[b];
    if (histogram.empty()) continue;
    const float step = BandStepFor(pc, b, globalStep).step;
    const bool approximation = b == 3 * pc.layout.levels;
    const double rounding = approximation ? 0.5 : kDetailRounding;
    const int32_t largest = approximation ? kLargestApproximationLevel : kLargestLevel;
    std::vector<double> counts(size_t(largest) + 1, 0.0);
    double total = 0;
    for (size_t m = 0; m < histogram.size(); ++m) {
      if (!histogram[m]) continue;
      counts[size_t(QuantiseLevel(int32_t(m), step, rounding, largest))] += histogram[m];
      total += histogram[m];
    }
    for (size_t k = 0; k < counts.size(); ++k)
      if (counts[k] > 0) bits += counts[k] * (-std::log2(counts[k] / total) + (k > 0 ? 1.0 : 0.0));
  }
  return bits;
}

QuantisedPlane Quantise(const PlaneCoefficients& pc, double globalStep, int threads) {
  QuantisedPlane q;
  const PlaneLayout& l = pc.layout;
  q.levels.assign(pc.coefficients.size(), 0);
  const int L = l.levels, coded = L - l.uncodedLevels;
  const int64_t stride = l.paddedWidth;
  for (int b = 0; b <= 3 * L; ++b) q.steps[b] = BandStepFor(pc, b, globalStep);
  const int approximation = 3 * L;
  auto roundingOf = [&](int b) { return b == approximation ? 0.5 : kDetailRounding; };
  // In closed loop the coarse bands' errors reach the finer bands' values, which the decoder rebuilds
  // against: those values are what the pruning weighs the levels against.
  std::vector<int16_t> closedLoopValues;
  BandQuantiser quantisers[31];
  if (pc.pyramid) {
    for (int b = 0; b <= 3 * L; ++b) {
      const bool isApproximation = b == approximation;
      quantisers[b].positive = q.steps[b].step;
      quantisers[b].negative = q.steps[b].negative;
      quantisers[b].largest = isApproximation ? kLargestApproximationLevel : kLargestLevel;
      quantisers[b].rounding = roundingOf(b);
      quantisers[b].neighbours = q.steps[b].step <= kNeighbourChoiceStep;
    }
    if (!QuantiseInClosedLoop(*pc.pyramid, quantisers, &q.levels, &closedLoopValues, threads)) {
      closedLoopValues.clear();
      q.levels.assign(pc.coefficients.size(), 0);
    }
  }
  const std::vector<int16_t>& values = closedLoopValues.empty() ? pc.coefficients : closedLoopValues;
  if (closedLoopValues.empty()) {
    {
      const DetailBand band = ApproximationBand(l);
      const BandStep& st = q.steps[band.index];
      for (int32_t r = 0; r < band.rows; ++r)
        for (int32_t c = 0; c < band.columns; ++c)
          q.levels[size_t(r * stride + c)] = QuantiseApproximation(pc.coefficients[size_t(r * stride + c)], st);
    }
    auto quantiseBand = [&](const DetailBand& band) {
      const int b = band.index;
      // The levels of every magnitude the band holds, looked up per coefficient (the steps of both
      // signs are equal).
      const float step = q.steps[b].step;
      std::vector<int8_t> levelOf(size_t(pc.bandLargest[b]) + 1);
      for (size_t m = 0; m < levelOf.size(); ++m) levelOf[m] = QuantiseLevel(int32_t(m), step, roundingOf(b));
      ParallelFor(band.rows >= 256 ? threads : 1, band.rows, [&](int64_t row) {
        const int64_t r = band.firstRow + row;
        const int16_t* in = pc.coefficients.data() + r * stride;
        int8_t* out = q.levels.data() + r * stride;
        for (int32_t c = band.firstColumn; c < band.firstColumn + band.columns; ++c) {
          const int8_t k = levelOf[size_t(std::abs(int32_t(in[c])))];
          out[c] = in[c] < 0 ? int8_t(-k) : k;
        }
      });
    };
    for (int j = 0; j < coded; ++j)
      for (const DetailBand& band : DetailBandsOf(l, j)) quantiseBand(band);
  }
  if (kTreeLambda > 0) {
    float steps[31];
    double weights[31];
    for (int b = 0; b <= 3 * L; ++b) {
      steps[b] = q.steps[b].step;
      weights[b] = pc.bandWeight[b] / (pc.planeFactor * pc.planeFactor);
    }
    const double slope =
        pc.pyramid ? kTreeLambda + FineShare(globalStep) * (kFineTreeLambda - kTreeLambda) : kTreeLambda;
    OptimiseZeroTrees(values, q.levels, l, steps, weights, slope * globalStep * globalStep, threads, &q.zeroTrees);
    // The pruning changed levels that finer levels were chosen against: a second pass in closed
    // loop keeps its zeros and chooses the rest again against what the pruned levels decode to.
    if (!closedLoopValues.empty()) {
      const std::vector<int8_t> pruned = q.levels;
      std::vector<int16_t> again;
      if (QuantiseInClosedLoop(*pc.pyramid, quantisers, &q.levels, &again, threads, &pruned)) {
        q.zeroTrees.clear();  // the coder finds them in the new levels
      } else {
        q.levels = pruned;
      }
    }
  }
  return q;
}

PlaneCoefficients TransformPlane(std::vector<int16_t>&& samples, const Planes& planes, int levels, int uncoded,
                                 double planeFactor, bool chroma, bool closedLoop, int threads) {
  PlaneCoefficients pc;
  pc.layout = {planes.paddedWidth, planes.paddedHeight, levels, uncoded, planes.width, planes.height};
  pc.planeFactor = planeFactor;
  pc.chroma = chroma;
  // The quantisation in closed loop counts at fine steps, which on pictures of more than
  // kClosedLoopQuantisationPixels give files far beyond the module's limit; there it would double
  // the encoder's memory and time for a few hundredths of a dB.
  if (closedLoop && int64_t(planes.width) * planes.height <= kClosedLoopQuantisationPixels) {
    pc.pyramid = std::make_shared<const ClosedLoopPyramid>(MakeClosedLoopPyramid(
        samples, planes.paddedWidth, planes.paddedHeight, levels, uncoded, threads));
  }
  if (closedLoop) {
    pc.coefficients = ClosedLoopTransform(samples, planes.paddedWidth, planes.paddedHeight, planes.width,
                                          planes.height, levels, uncoded, threads);
    samples.clear();
  } else {
    std::vector<int32_t> wide(samples.begin(), samples.end());
    ForwardTransform(wide.data(), planes.paddedWidth, planes.paddedHeight, levels, uncoded, threads);
    for (size_t n = 0; n < wide.size(); ++n) samples[n] = int16_t(std::clamp(wide[n], -32768, 32767));
    pc.coefficients = std::move(samples);
  }
  const int coded = levels - uncoded;
  std::fill(std::begin(pc.bandWeight), std::end(pc.bandWeight), 1.0);
  std::fill(std::begin(pc.bandLargest), std::end(pc.bandLargest), 0);
  const int64_t stride = planes.paddedWidth;
  auto largest = [&](const DetailBand& band) {
    int32_t m = 0;
    for (int32_t r = band.firstRow; r < band.firstRow + band.rows; ++r)
      for (int32_t c = band.firstColumn; c < band.firstColumn + band.columns; ++c)
        m = std::max(m, std::abs(int32_t(pc.coefficients[size_t(r * stride + c)])));
    std::vector<uint32_t>& histogram = pc.magnitudes[band.index];
    histogram.assign(size_t(m) + 1, 0);
    for (int32_t r = band.firstRow; r < band.firstRow + band.rows; ++r)
      for (int32_t c = band.firstColumn; c < band.firstColumn + band.columns; ++c)
        ++histogram[size_t(std::abs(int32_t(pc.coefficients[size_t(r * stride + c)])))];
    return m;
  };
  if (levels > 0) {
    pc.bandWeight[3 * levels] =
        ChainGain(levels, coded, 0, false, true) * ChainGain(levels, coded, 0, false, false);
  }
  pc.bandLargest[3 * levels] = largest(ApproximationBand(pc.layout));
  pc.approximationLargest[0] = pc.approximationLargest[1] = 0;
  {
    const DetailBand band = ApproximationBand(pc.layout);
    for (int32_t r = 0; r < band.rows; ++r)
      for (int32_t c = 0; c < band.columns; ++c) {
        const int32_t v = pc.coefficients[size_t(r * stride + c)];
        int32_t& m = pc.approximationLargest[v < 0 ? 1 : 0];
        m = std::max(m, std::abs(v));
      }
  }
  for (int j = 0; j < coded; ++j) {
    const double vLow = ChainGain(levels, coded, j, false, true), vHigh = ChainGain(levels, coded, j, true, true);
    const double hLow = ChainGain(levels, coded, j, false, false), hHigh = ChainGain(levels, coded, j, true, false);
    // Upper-right: low vertically, detail horizontally; lower-left the other way; lower-right both.
    const double weight[3] = {vLow * hHigh, vHigh * hLow, vHigh * hHigh};
    const std::array<DetailBand, 3> bands = DetailBandsOf(pc.layout, j);
    for (int o = 0; o < 3; ++o) {
      pc.bandWeight[bands[size_t(o)].index] = weight[o];
      pc.bandLargest[bands[size_t(o)].index] = largest(bands[size_t(o)]);
    }
  }
  return pc;
}

void PatchU16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  out[at] = uint8_t(v & 0xFF);
  out[at + 1] = uint8_t((v >> 8) & 0xFF);
}
void PatchOffset(std::vector<uint8_t>& out, size_t at, uint32_t v, bool shortOffsets) {
  PatchU16(out, at, v & 0xFFFF);
  if (!shortOffsets) PatchU16(out, at + 2, v >> 16);
}

// One plane quantised at one global step and coded: the unit of work of the rate search.
struct PlaneTrial {
  BandStep steps[31];
  CodedPlane coded;
};

PlaneTrial EncodePlaneAt(const PlaneCoefficients& pc, double globalStep, RestartChoice restart,
                         StreamBalance balance, int threads) {
  QuantisedPlane quantised = Quantise(pc, globalStep, threads);
  PlaneTrial t;
  std::copy(std::begin(quantised.steps), std::end(quantised.steps), std::begin(t.steps));
  t.coded = CodePlane(quantised.levels, pc.layout, restart, std::move(quantised.zeroTrees), balance);
  return t;
}

// Lays out the file; false when an offset that the decoder reads does not fit a 2.3 header.
bool AssembleFile(int minor, int32_t width, int32_t height, int planeCount, int levels, const int uncoded[3],
                  const PlaneTrial* planes, std::vector<uint8_t>* file, int64_t planeBytes[3]) {
  using namespace header_layout;
  const bool shortOffsets = OffsetBytes(minor) == 2;
  std::vector<uint8_t>& out = *file;
  // The header at the layout's offsets (a 2.5 header's extra block stays empty), then the sections.
  out.assign(HeaderBytes(minor, levels), 0);
  std::copy(kTag, kTag + kTagBytes, out.begin());
  out[kMinorDigitAt] = uint8_t('0' + minor);
  for (int p = 0; p < 3; ++p) PatchU16(out, kUncodedLevelsAt + 2 * p, uint16_t(p < planeCount ? uncoded[p] : 0));
  PatchU16(out, kHeaderLengthAt, uint32_t(out.size() - kHeaderLengthBase));
  PatchU16(out, kWidthAt, uint16_t(width));
  PatchU16(out, kHeightAt, uint16_t(height));
  PatchU16(out, ColourTypeAt(minor), planeCount == 3 ? kColourTypeColour : kColourTypeGrey);
  PatchU16(out, LevelsAt(minor), uint16_t(levels));
  const int bands = BandCount(levels);
  for (int b = 0; b < bands; ++b)
    for (int p = 0; p < 3; ++p) {
      const size_t at = BandTableAt(minor) + size_t(4 * (3 * b + p));
      PatchU16(out, at, uint16_t(p < planeCount ? planes[p].steps[b].max : 0));
      PatchU16(out, at + 2, uint16_t(p < planeCount ? planes[p].steps[b].min : 0));
    }
  PatchU16(out, LevelOffsetsAt(minor, levels), uint16_t(kLumaOffset));
  for (int b = 0; b < bands; ++b)
    for (int p = 0; p < 3; ++p)
      PatchU16(out, BandLevelsAt(minor, levels) + size_t(2 * (3 * b + p)),
               uint16_t(p < planeCount ? planes[p].steps[b].levels : 0));
  const size_t nextAt = kNextPlaneOffsetsAt;
  const size_t restartAt = RestartOffsetsAt(minor, levels);

  const size_t offsetBytes = OffsetBytes(minor);
  bool fits = true;
  auto checkedOffset = [&](size_t value) {
    if (shortOffsets && value > 0xFFFF) fits = false;
    return uint32_t(value);
  };
  for (int p = 0; p < planeCount; ++p) {
    const CodedPlane& coded = planes[p].coded;
    const size_t start = out.size();
    out.push_back(uint8_t(coded.alphabet.size()));
    out.insert(out.end(), coded.alphabet.begin(), coded.alphabet.end());
    out.insert(out.end(), coded.stream.begin(), coded.stream.end());
    if (!coded.restartStream.empty()) {
      PatchOffset(out, restartAt + p * offsetBytes, checkedOffset(out.size()), shortOffsets);
      out.insert(out.end(), coded.restartStream.begin(), coded.restartStream.end());
    }
    planeBytes[p] = int64_t(out.size() - start);
    // The last plane's offset is not read; it records the end of the file where it fits.
    const bool read = p + 1 < planeCount;
    const uint32_t next = read ? checkedOffset(out.size()) : (shortOffsets && out.size() > 0xFFFF ? 0 : uint32_t(out.size()));
    PatchOffset(out, nextAt + p * offsetBytes, next, shortOffsets);
  }
  return fits;
}

struct Encoding {
  std::vector<uint8_t> file;
  int64_t planeBytes[3] = {0, 0, 0};
  double streamWork[3][2] = {{0, 0}, {0, 0}, {0, 0}};
  bool fits = false;
  double logStep = 0;  // log2 of the global step
};

// Bytes of working memory one plane trial takes per plane sample (levels, the zero-tree flags, the
// symbols, which are fewer than the samples at useful rates), to keep the trials that run at once
// within kTrialMemory.
constexpr int64_t kTrialBytesPerSample = 3;
// In closed loop also the plane's values, its decoded copy and a level's working lines.
constexpr int64_t kClosedLoopTrialBytesPerSample = 18;
constexpr int64_t kTrialMemory = int64_t(560) << 20;

// Encodes at each of the global steps 2^logSteps[n], every plane of every step as its own job.
std::vector<Encoding> EncodeAtSteps(const PlaneCoefficients* pcs, int planeCount, int minor, int32_t width,
                                    int32_t height, int levels, const int uncoded[3], RestartChoice restart,
                                    StreamBalance balanceY,
                                    const std::vector<double>& logSteps, int threads) {
  const int64_t jobs = int64_t(logSteps.size()) * planeCount;
  const int64_t samples = int64_t(pcs[0].coefficients.size());
  const int64_t perSample = pcs[0].pyramid ? kClosedLoopTrialBytesPerSample : kTrialBytesPerSample;
  const int64_t byMemory = std::max<int64_t>(1, kTrialMemory / std::max<int64_t>(1, samples * perSample));
  const int running = int(std::max<int64_t>(1, std::min<int64_t>({int64_t(threads), jobs, byMemory})));
  const int inner = std::max(1, threads / running);
  std::vector<PlaneTrial> trials(static_cast<size_t>(jobs) + 0);
  ParallelFor(running, jobs, [&](int64_t n) {
    const int plane = int(n % planeCount);
    trials[size_t(n)] = EncodePlaneAt(pcs[plane], std::exp2(logSteps[size_t(n / planeCount)]), restart,
                                      plane == 0 ? balanceY : StreamBalance::kNone, inner);
  });
  std::vector<Encoding> out(logSteps.size());
  for (size_t t = 0; t < logSteps.size(); ++t) {
    Encoding& e = out[t];
    e.logStep = logSteps[t];
    e.fits = AssembleFile(minor, width, height, planeCount, levels, uncoded, &trials[t * size_t(planeCount)], &e.file,
                          e.planeBytes);
    for (int p = 0; p < planeCount; ++p)
      for (int k = 0; k < 2; ++k) e.streamWork[p][k] = trials[t * size_t(planeCount) + size_t(p)].coded.work[k];
  }
  return out;
}

// Real coded size over the entropy estimate of EstimatedBits, typically (0.65 to 1.65 on the test
// pictures at 0.1 to 4 bits per pixel, mostly 0.75 to 0.95).
constexpr double kEstimateRatio = 0.85;

// Decodes at this PSNR or above may improve at coarser steps (see the end of EncodePicture). On
// pictures of more than kProbeLargePixels, where the tries cost seconds, only from the higher PSNR
// where the forward filters' rounding dominates.
constexpr double kProbeFromPsnr = 40.0, kProbeLargeFromPsnr = 44.0;
// From this PSNR on, fewer levels are tried (see EncodePicture): while one is within kLevelsTolerance
// of the best so far; a file with fewer levels must be better by kLevelsGain to be chosen.
constexpr double kFewerLevelsFromPsnr = 40.0, kLevelsTolerance = 0.3, kLevelsGain = 0.02;
constexpr int64_t kProbeLargePixels = int64_t(8) << 20;
// Planes of more samples try one restart split, at the finest level's start.
constexpr int64_t kLargePlaneSamples = int64_t(4) << 20;

// Quality to global step, log-linear between these points: 100 is the finest step, 75 about 1 to
// 1.5 bits per pixel on photographs, 50 about half that, 0 a blur.
double StepForQuality(double quality) {
  static const double kPoints[][2] = {{0, 170}, {25, 50}, {50, 20}, {75, 8}, {90, 2.5}, {100, kFinestStep}};
  const double q = std::clamp(quality, 0.0, 100.0);
  size_t n = 1;
  while (n + 1 < std::size(kPoints) && q > kPoints[n][0]) ++n;
  const double t = (q - kPoints[n - 1][0]) / (kPoints[n][0] - kPoints[n - 1][0]);
  return std::exp2((1 - t) * std::log2(kPoints[n - 1][1]) + t * std::log2(kPoints[n][1]));
}

}  // namespace

int MaxLevelsFor(int32_t width, int32_t height) {
  int levels = 0;
  while (levels < kMaxLevels && (int64_t(1) << (levels + 1)) < std::min(width, height)) ++levels;
  return levels;
}

double PicturePsnr(const uint8_t* original, const uint8_t* decoded, int64_t samples) {
  double sum = 0;
  for (int64_t n = 0; n < samples; ++n) {
    const double d = double(original[n]) - double(decoded[n]);
    sum += d * d;
  }
  if (sum == 0 || samples == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(samples) / sum);
}

bool DecodeForCheck(const std::vector<uint8_t>& file, std::vector<uint8_t>* pixels, int32_t* width,
                    int32_t* height, int* channels) {
  ImageHeader header;
  if (ParseImageHeader(file.data(), uint32_t(file.size()), &header)) return false;
  // A record of its own, in true colour: the check never meets another decode.
  const auto state = std::make_unique<DecoderState>();
  state->heap = ThreadSafeBlocks();
  std::vector<uint8_t> rows(size_t(header.bitsSize) + 4, 0);
  int32_t w = 0, h = 0;
  const uint16_t failed = DecodeImage(*state, file.data(), uint32_t(file.size()), rows.data(), &w, &h, nullptr, 0, 0);
  if (failed) return false;
  const int c = header.colourType == kColourTypeColour ? 3 : 1;
  const size_t rowBytes = size_t(w) * c + header.rowPad;
  pixels->assign(size_t(w) * h * c, 0);
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t* src = rows.data() + rowBytes * size_t(h - 1 - r);
    uint8_t* dst = pixels->data() + size_t(r) * w * c;
    if (c == 1) {
      std::memcpy(dst, src, size_t(w));
    } else {
      for (int32_t k = 0; k < w; ++k) {
        dst[3 * k] = src[3 * k + 2];
        dst[3 * k + 1] = src[3 * k + 1];
        dst[3 * k + 2] = src[3 * k];
      }
    }
  }
  *width = w;
  *height = h;
  *channels = c;
  return true;
}

namespace {

// The encode with a given number of levels: the transform, the rate search and the tries at coarser
// steps. sized: whether the rate was searched for a byte target (not a fixed quality).
// shown: the picture's planes without padding (paddedWidth equal to width), when the caller has
// made them for several encodes; null: made here.
bool EncodeAtLevels(const EncoderPicture& picture, const EncodeOptions& options, int levels, EncodeResult* result,
                    std::string* error, bool* sized, const Planes* shown) {
  const bool colour = picture.channels == 3 && !options.grey;
  const int planeCount = colour ? 3 : 1;
  const int chromaUncoded = colour ? (options.chromaUncoded >= 0 ? options.chromaUncoded : 0) : 0;
  const int uncoded[3] = {0, chromaUncoded, chromaUncoded};

  const int threads = ThreadsFor(options.threads);
  auto progress = [&](double fraction) {
    if (options.progress) options.progress(std::min(fraction, 1.0));
  };

  Planes planes;
  planes.width = picture.width;
  planes.height = picture.height;
  const int32_t s = 1 << levels;
  planes.paddedWidth = (picture.width + s - 1) / s * s;
  planes.paddedHeight = (picture.height + s - 1) / s * s;
  for (int p = 0; p < planeCount; ++p)
    planes.samples[p].assign(size_t(planes.paddedWidth) * planes.paddedHeight, 0);
  if (shown) {
    for (int p = 0; p < planeCount; ++p)
      for (int32_t r = 0; r < picture.height; ++r)
        std::copy_n(shown->samples[p].begin() + int64_t(r) * picture.width, picture.width,
                    planes.samples[p].begin() + int64_t(r) * planes.paddedWidth);
  } else {
    MakePlanes(picture, options, &planes, threads);
  }

  // The closed-loop transform halves the error that the decoder's integer synthesis adds to the
  // coefficients; that error counts at high rates only, where pictures over kProbeLargePixels,
  // whose transforms cost seconds, are seldom coded, so they keep the open-loop transform.
  const bool closedLoop = int64_t(picture.width) * picture.height <= kProbeLargePixels;
  // The planes at once, each with its share of the threads.
  PlaneCoefficients pcs[3];
  ParallelFor(threads, planeCount, [&](int64_t p) {
    PadPlane(planes.samples[p], planes);
    const double factor = colour ? std::sqrt(PlaneWeight(0) / PlaneWeight(int(p))) : 1.0;
    pcs[p] = TransformPlane(std::move(planes.samples[p]), planes, levels, uncoded[p], factor, p > 0, closedLoop,
                            std::max(1, threads / planeCount));
  });
  progress(0.15);

  const RestartChoice restart = options.restart < 0    ? RestartChoice::kWhereSmaller
                                : options.restart == 0 ? RestartChoice::kNever
                                                       : RestartChoice::kAlways;
  // On large planes each split tried costs a coding of the plane, and the finest level's start,
  // the usual best, saves nearly all there is to save: it is the only split tried.
  const bool largePlanes = int64_t(planes.paddedWidth) * planes.paddedHeight > kLargePlaneSamples;
  const RestartChoice tryRestart =
      restart == RestartChoice::kWhereSmaller && largePlanes ? RestartChoice::kFinestLevel : restart;
  // Plane y's streams decode side by side where its restart balances their work: asked for, or by
  // default where that costs little.
  const StreamBalance balanceY = options.parallelDecode                      ? StreamBalance::kAlways
                                 : restart == RestartChoice::kWhereSmaller ? StreamBalance::kIfCheap
                                                                           : StreamBalance::kNone;
  auto encodeAt = [&](const std::vector<double>& logSteps, RestartChoice choice) {
    return EncodeAtSteps(pcs, planeCount, options.minorVersion, picture.width, picture.height, levels, uncoded,
                         choice, balanceY, logSteps, threads);
  };

  // Every encoding made on the way; the result is one of them.
  std::vector<Encoding> tried;
  int64_t target = options.target == RateTarget::kBytes ? options.targetBytes : INT64_MAX;
  if (options.fitModule) target = std::min(target, int64_t(kModuleFileLimit) - 1);
  auto acceptable = [&](const Encoding& e) { return e.fits && int64_t(e.file.size()) <= target; };
  bool search = options.target == RateTarget::kBytes;
  if (options.target == RateTarget::kQuality) {
    tried = encodeAt({std::log2(StepForQuality(options.quality))}, tryRestart);
    if (!acceptable(tried[0])) {
      if (!tried[0].fits && !options.fitModule) {
        *error = "file too large for the 16-bit offsets of version 2.3; lower the quality";
        return false;
      }
      search = true;  // too large for the module (or a 2.3 header): the best quality that fits
      if (target == INT64_MAX) target = 0xFFFF;
    }
  }
  *sized = search;
  if (search) {
    // The file shrinks as the step grows, log size against log step close to a straight line. Each
    // round encodes two steps at once: first around where an entropy estimate of the coefficients
    // puts the target, then, until the target is bracketed, where the estimate's shape with the
    // measured ratio (or the secant) puts it, then by the chord or a parabola through the nearest
    // tries. Stop once the file is within one per cent below the target.
    // Two steps a round whatever the threads, so that the file does not depend on the machine.
    const int perRound = 2;
    const double finest = std::log2(kFinestStep), coarsest = std::log2(kCoarsestStep);
    auto logRatio = [&](const Encoding& e) {
      return e.fits ? std::log(double(std::max<size_t>(e.file.size(), 1)) / double(target)) : 1.0;
    };
    // The step where the entropy estimate, times the ratio of real to estimated size, meets the target.
    auto estimatedBytes = [&](double x) {
      double bits = 0;
      for (int p = 0; p < planeCount; ++p) bits += EstimatedBits(pcs[p], std::exp2(x));
      return bits / 8;
    };
    auto aim = [&](double ratio) {
      double a = finest, b = coarsest;
      for (int n = 0; n < 40; ++n) {
        const double m = 0.5 * (a + b);
        (estimatedBytes(m) * ratio > double(target) ? a : b) = m;
      }
      return 0.5 * (a + b);
    };
    // The first round straddles the aim with the typical ratio.
    const double guess = aim(kEstimateRatio);
    double fLo = 1.0, fHi = -1.0;
    for (int round = 0; round < 24; ++round) {
      double lo = -1e9, hi = 1e9;  // the coarsest step too large and the finest acceptable
      const Encoding* best = nullptr;
      for (const Encoding& e : tried) {
        if (acceptable(e)) {
          if (e.logStep < hi) hi = e.logStep, fHi = logRatio(e);
          if (!best || e.file.size() > best->file.size()) best = &e;
        } else if (e.logStep > lo) {
          lo = e.logStep, fLo = logRatio(e);
        }
      }
      if (best && double(best->file.size()) >= 0.99 * double(target)) break;
      std::vector<double> next;
      if (tried.empty()) {
        for (int n = 0; n < perRound; ++n) next.push_back(guess + 0.25 * (n - (perRound - 1) / 2.0));
      } else if ((hi > 1e8 || lo < -1e8) && round == 1) {
        // Not bracketed by the first round: the estimate's shape with the ratio of real to
        // estimated size of the try nearest the target.
        const Encoding* nearest = nullptr;
        for (const Encoding& e : tried)
          if (e.fits && (!nearest || std::abs(logRatio(e)) < std::abs(logRatio(*nearest)))) nearest = &e;
        const double ratio = double(nearest->file.size()) / std::max(1.0, estimatedBytes(nearest->logStep));
        const double x = aim(ratio);
        for (int n = 0; n < perRound; ++n) next.push_back(std::clamp(x + 0.006 + 0.014 * n, finest, coarsest));
      } else if (hi > 1e8 || lo < -1e8) {
        // Not bracketed yet: beyond the end nearest the target by the secant through the two trials
        // nearest to it (a little further, to cross), or by strides of a factor 4.
        const bool coarser = hi > 1e8;
        if (coarser && lo >= coarsest) {
          *error = "cannot fit in " + std::to_string(target) + " bytes: the smallest file is " +
                   std::to_string(tried.back().file.size()) + " bytes";
          return false;
        }
        if (!coarser && hi <= finest) break;
        const double end = coarser ? lo : hi;
        double first = end + (coarser ? 2.0 : -2.0);
        std::vector<const Encoding*> near;
        for (const Encoding& e : tried)
          if (e.fits) near.push_back(&e);
        std::sort(near.begin(), near.end(), [&](const Encoding* a, const Encoding* b) {
          return std::abs(logRatio(*a)) < std::abs(logRatio(*b));
        });
        if (near.size() >= 2 && std::abs(near[0]->logStep - near[1]->logStep) > 1e-6) {
          const double slope = (logRatio(*near[1]) - logRatio(*near[0])) / (near[1]->logStep - near[0]->logStep);
          if (slope < -0.05) {
            const double x = near[0]->logStep - logRatio(*near[0]) / slope;
            first = coarser ? std::clamp(x + 0.03, end + 0.01, end + 3.0) : std::clamp(x - 0.03, end - 3.0, end - 0.01);
          }
        }
        for (int n = 0; n < perRound; ++n)
          next.push_back(std::clamp(first + (coarser ? 0.08 : -0.08) * n, finest, coarsest));
      } else {
        if (hi - lo <= 0.002) break;
        double x = fLo - fHi > 1e-12 ? lo + (hi - lo) * fLo / (fLo - fHi) : 0.5 * (lo + hi);
        {
          // With three trials about the bracket, a parabola through them (log size against log step
          // bends a little) places the point better than the chord.
          std::vector<const Encoding*> near;
          for (const Encoding& e : tried)
            if (e.fits) near.push_back(&e);
          std::sort(near.begin(), near.end(), [&](const Encoding* a, const Encoding* b) {
            return std::abs(logRatio(*a)) < std::abs(logRatio(*b));
          });
          if (near.size() >= 3) {
            const double x0 = near[0]->logStep, x1 = near[1]->logStep, x2 = near[2]->logStep;
            const double y0 = logRatio(*near[0]), y1 = logRatio(*near[1]), y2 = logRatio(*near[2]);
            if (std::abs(x0 - x1) > 1e-6 && std::abs(x1 - x2) > 1e-6 && std::abs(x0 - x2) > 1e-6) {
              // Newton's form: y = y0 + d1 (x - x0) + d2 (x - x0)(x - x1); a Newton step from the chord.
              const double d1 = (y1 - y0) / (x1 - x0), d2 = ((y2 - y1) / (x2 - x1) - d1) / (x2 - x0);
              double q = d1 != 0 ? x0 - y0 / d1 : x;
              for (int n = 0; n < 3; ++n) {
                const double value = y0 + d1 * (q - x0) + d2 * (q - x0) * (q - x1);
                const double slope = d1 + d2 * (2 * q - x0 - x1);
                if (std::abs(slope) < 1e-9) break;
                q -= value / slope;
              }
              if (q > lo && q < hi) x = q;
            }
          }
          // From there to the coarse side, where acceptable files lie: one per cent of size is about
          // 0.014 in log2 of the step.
          // After a few rounds the size may jump across the target (a band's levels change all at
          // once): then halve the bracket, so that the search ends.
          const double spread = std::clamp(0.03 * (hi - lo), 0.005, 0.1);
          const double margin = (round >= 3 ? 0.15 : 0.01) * (hi - lo);
          for (int n = 0; n < perRound; ++n)
            next.push_back(round >= 3 && n == 1
                               ? 0.5 * (lo + hi)
                               : std::clamp(x + 0.002 + (perRound > 1 ? spread * n / (perRound - 1) : 0.0),
                                            lo + margin, hi - margin));
        }
      }
      std::sort(next.begin(), next.end());
      next.erase(std::unique(next.begin(), next.end()), next.end());
      std::vector<Encoding> made = encodeAt(next, tryRestart);
      for (Encoding& e : made) tried.push_back(std::move(e));
      progress(0.15 + 0.75 * (1.0 - std::exp(-0.35 * (round + 1))));
    }
  }

  // What the decoded picture is compared with: the input, or its luminance when coded as grey.
  std::vector<uint8_t> greyReference;
  if (picture.channels == 3 && !colour) {
    greyReference.resize(size_t(picture.width) * picture.height);
    for (size_t n = 0; n < greyReference.size(); ++n) {
      const uint8_t* px = picture.pixels + 3 * n;
      greyReference[n] = uint8_t(std::lround(0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2]));
    }
  }
  const uint8_t* reference = greyReference.empty() ? picture.pixels : greyReference.data();
  const int64_t referenceBytes = int64_t(picture.width) * picture.height * planeCount;

  // The file is the largest acceptable one, unless a coarser step decodes better. That happens at
  // high rates on smooth pictures: there the finest details are mostly the forward filters' own
  // rounding, which the decoder's rounding does not cancel level after level, while zeroed details
  // interpolate smoothly. So where the PSNR is high, coarser steps are tried (2, 4 and 8 times the
  // step, then halfway to the best's neighbours), each decoded by the decoder itself.
  const Encoding* largest = nullptr;
  for (const Encoding& e : tried)
    if (acceptable(e) && (!largest || e.file.size() > largest->file.size())) largest = &e;
  if (!largest) {
    *error = "internal error: no encoding within the target";
    return false;
  }
  auto psnrOf = [&](const Encoding& e, double* psnr) {
    std::vector<uint8_t> decoded;
    int32_t w = 0, h = 0;
    int c = 0;
    if (!DecodeForCheck(e.file, &decoded, &w, &h, &c) || w != picture.width || h != picture.height ||
        int64_t(decoded.size()) != referenceBytes)
      return false;
    *psnr = PicturePsnr(reference, decoded.data(), referenceBytes);
    return true;
  };
  std::vector<Encoding> probes;
  probes.reserve(16);  // chosen points into it
  const Encoding* chosen = largest;
  double chosenPsnr = 0;
  if (!psnrOf(*largest, &chosenPsnr)) {
    *error = "internal error: the decoder refuses the file just written";
    return false;
  }
  // A smaller file must be clearly better to be chosen over a larger one. The check decodes that run
  // at once are kept within the trials' working memory (planes, pixel rows and the decoded copy).
  const int64_t decodeBytes = int64_t(planes.paddedWidth) * planes.paddedHeight * (2 * planeCount + 2 * 3);
  const int checkThreads = int(std::clamp<int64_t>(kTrialMemory / std::max<int64_t>(1, decodeBytes), 1, threads));
  auto consider = [&](std::vector<double> logSteps) {
    logSteps.erase(std::remove_if(logSteps.begin(), logSteps.end(),
                                  [](double x) { return x > std::log2(kCoarsestStep); }),
                   logSteps.end());
    const size_t first = probes.size();
    for (Encoding& e : encodeAt(logSteps, tryRestart)) probes.push_back(std::move(e));
    // The check decodes at once (each has a decoder record of its own), then the choice in order.
    std::vector<double> psnrs(probes.size() - first, -1.0);
    ParallelFor(checkThreads, int64_t(psnrs.size()), [&](int64_t n) {
      double psnr = 0;
      if (acceptable(probes[first + size_t(n)]) && psnrOf(probes[first + size_t(n)], &psnr)) psnrs[size_t(n)] = psnr;
    });
    for (size_t n = 0; n < psnrs.size(); ++n)
      if (psnrs[n] > chosenPsnr + 0.05) {
        chosen = &probes[first + n];
        chosenPsnr = psnrs[n];
      }
  };
  const bool large = int64_t(picture.width) * picture.height > kProbeLargePixels;
  if (chosenPsnr >= (large ? kProbeLargeFromPsnr : kProbeFromPsnr)) {
    const double start = largest->logStep;
    consider({start + 1.0, start + 2.0, start + 3.0});
    // Then halfway to the best's neighbours, and halfway again: the PSNR against the step can
    // peak narrowly between a coarse step's smooth interpolation and the finer steps' costs.
    for (const double spread : {0.5, 0.25}) {
      const double best = chosen->logStep;
      consider({best - spread, best + spread});
    }
  }
  progress(1.0);
  result->psnr = chosenPsnr;
  result->file = std::move(const_cast<Encoding*>(chosen)->file);
  result->planes = planeCount;
  result->levels = levels;
  result->chromaUncoded = chromaUncoded;
  result->step = std::exp2(chosen->logStep);
  for (int p = 0; p < 3; ++p) {
    result->planeBytes[p] = chosen->planeBytes[p];
    for (int k = 0; k < 2; ++k) result->streamWork[p][k] = chosen->streamWork[p][k];
  }
  return true;
}

}  // namespace

bool EncodePicture(const EncoderPicture& picture, const EncodeOptions& options, EncodeResult* result,
                   std::string* error) {
  if (picture.width < 1 || picture.height < 1 || picture.width > 32767 || picture.height > 32767) {
    *error = "picture size must be 1 to 32767 pixels each way";
    return false;
  }
  if (picture.channels != 1 && picture.channels != 3) {
    *error = "picture must be grey or RGB";
    return false;
  }
  if (options.minorVersion < 3 || options.minorVersion > 5) {
    *error = "version must be 2.3, 2.4 or 2.5";
    return false;
  }
  const int maxLevels = MaxLevelsFor(picture.width, picture.height);
  if (options.levels > maxLevels) {
    *error = "--levels " + std::to_string(options.levels) + " is too many for a " + std::to_string(picture.width) +
             " x " + std::to_string(picture.height) + " picture (at most " + std::to_string(maxLevels) + ")";
    return false;
  }
  const int levels = options.levels >= 0 ? options.levels : std::min(maxLevels, kDefaultLevels);
  const bool colour = picture.channels == 3 && !options.grey;
  if (colour && options.chromaUncoded > levels) {
    *error = "--chroma-uncoded " + std::to_string(options.chromaUncoded) + " exceeds the " + std::to_string(levels) +
             " levels";
    return false;
  }
  // The first encode takes most of the progress; fewer levels, when they are tried, the rest.
  EncodeOptions first = options;
  if (options.progress) first.progress = [&](double f) { options.progress(0.6 * f); };
  // Where fewer levels may be tried, the planes are made once for every try.
  const bool large = int64_t(picture.width) * picture.height > kClosedLoopQuantisationPixels;
  Planes shown;
  const bool tryFewer = options.levels < 0 && !large;
  if (tryFewer) {
    shown.width = shown.paddedWidth = picture.width;
    shown.height = shown.paddedHeight = picture.height;
    for (int p = 0; p < (colour ? 3 : 1); ++p) shown.samples[p].assign(size_t(picture.width) * picture.height, 0);
    MakePlanes(picture, options, &shown, ThreadsFor(options.threads));
  }
  bool sized = false;
  if (!EncodeAtLevels(picture, first, levels, result, error, &sized, tryFewer ? &shown : nullptr)) return false;
  // Where a byte target gives a fine picture, the coarse bands' steps and the decoder's rounding at
  // each level bound it: fewer levels give the approximation band finer steps (and with none at
  // all, the plane is its samples). Fewer levels are tried while they are not clearly worse, and
  // the best decoded file is kept (a file must be better by kLevelsGain to replace one with more
  // levels, which decode previews earlier and code coarser rates better).
  if (!tryFewer || !sized || result->psnr < kFewerLevelsFromPsnr) return true;
  double best = result->psnr;
  for (int fewer = levels - 1; fewer >= 0; --fewer) {
    if (colour && options.chromaUncoded > fewer) break;
    EncodeOptions tryOptions = options;
    if (options.progress) tryOptions.progress = [&](double f) { options.progress(0.6 + 0.4 * (levels - fewer - 1 + f) / levels); };
    EncodeResult tried;
    std::string ignored;
    bool triedSized = false;
    if (!EncodeAtLevels(picture, tryOptions, fewer, &tried, &ignored, &triedSized, &shown)) break;
    const double psnr = tried.psnr;
    if (psnr > result->psnr + kLevelsGain) *result = std::move(tried);
    best = std::max(best, psnr);
    if (psnr < best - kLevelsTolerance) break;
  }
  if (options.progress) options.progress(1.0);
  return true;
}

}  // namespace quorvane
