// The encoder's driver: colour transform, planes and their pyramids, band steps, rate search, file
// layout, and the check decode that measures what the file really gives.
#include "encoder/encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <iterator>

#include "codec/codec.h"
#include "codec/header_layout.h"
#include "decode/decode.h"
#include "encoder/forward_filters.h"
#include "encoder/tree_optimiser.h"
#include "encoder/zero_tree_coder.h"
#include "reconstruct/reconstruct.h"

namespace {

constexpr int kDefaultLevels = 5;
constexpr int32_t kLumaOffset = 128;  // y samples are centred on zero; the decoder adds this back
// The range of the global step that rate searches cover: finer than any band can use (their steps
// stop at 1), coarser than any picture needs.
constexpr double kFinestStep = 0.5;
constexpr double kCoarsestStep = 8192;
// Picture error one bit is worth, per squared global step: the slope of the zero-tree pruning.
constexpr double kTreeLambda = 0.09;
// Chrominance steps a little coarser than their share of the picture error asks: the adaptive model
// codes the chroma planes' many zeros so cheaply that the finer steps buy less than in luminance.
constexpr double kChromaScale = 1.2;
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

// Planes before the transform: paddedHeight rows of paddedWidth samples, plane row 0 holding the
// picture's bottom row (the decoder's bitmap is bottom-up), the padding repeating the edge samples.
struct Planes {
  int32_t width = 0, height = 0, paddedWidth = 0, paddedHeight = 0;
  std::vector<int32_t> samples[3];
};

// The integer y, i, q whose decoded colour is nearest to each pixel, through the decoder's own tables.
// With redBlueExchanged (2.3 files) the picture's blue is fed where the decoder computes red.
void ColourPlanes(const EncoderPicture& pic, bool redBlueExchanged, Planes* planes) {
  static const Matrix3 toYiq = Inverse(kYiqToRgb);
  const ChromaTables& t = YiqTables();
  const int64_t stride = planes->paddedWidth;
  for (int32_t r = 0; r < pic.height; ++r) {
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
      for (int c = 0; c < 8; ++c) {
        const int32_t y = y0 + (c & 1), i = std::clamp(i0 + ((c >> 1) & 1), -256, 255),
                      q = std::clamp(q0 + ((c >> 2) & 1), -256, 255);
        const int ii = i + 256, qi = q + 256;
        // The decoder limits each sum to a byte (its clamp table may not be built yet here).
        const int32_t red = std::clamp(y + t.redFromI[ii] + t.redFromQ[qi], 0, 255);
        const int32_t green = std::clamp(y + t.greenFromI[ii] + t.greenFromQ[qi], 0, 255);
        const int32_t blue = std::clamp(y + t.blueFromI[ii] + t.blueFromQ[qi], 0, 255);
        const int64_t error = int64_t(red - rgb[0]) * (red - rgb[0]) + int64_t(green - rgb[1]) * (green - rgb[1]) +
                              int64_t(blue - rgb[2]) * (blue - rgb[2]);
        if (bestError < 0 || error < bestError) {
          bestError = error;
          best[0] = y;
          best[1] = i;
          best[2] = q;
        }
      }
      for (int p = 0; p < 3; ++p)
        planes->samples[p][size_t(r * stride + k)] = best[p] - (p == 0 ? kLumaOffset : 0);
    }
  }
}

void GreyPlane(const EncoderPicture& pic, Planes* planes) {
  const int64_t stride = planes->paddedWidth;
  for (int32_t r = 0; r < pic.height; ++r) {
    const size_t rowStart = size_t(pic.height - 1 - r) * pic.width * size_t(pic.channels);
    for (int32_t k = 0; k < pic.width; ++k) {
      const uint8_t* px = pic.pixels + rowStart + size_t(k) * pic.channels;
      const int32_t grey = pic.channels == 1 ? px[0] : int32_t(std::lround(0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2]));
      planes->samples[0][size_t(r * stride + k)] = grey - kLumaOffset;
    }
  }
}

void PadPlane(std::vector<int32_t>& s, const Planes& p) {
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
  float step = 0;
};

// A step as the decoder's quotient bandMax / bandLevels, kept as precise as 16 bits allow.
BandStep RepresentStep(double s) {
  s = std::clamp(s, 1.0 / 64, 32767.0);
  const int32_t n = std::clamp(int32_t(32767 / s), 1, 32767);
  const int32_t m = std::clamp(int32_t(std::lround(s * n)), 1, 32767);
  BandStep b;
  b.max = int16_t(m);
  b.min = int16_t(-m);
  b.levels = int16_t(n);
  b.step = float(m) / float(n);
  return b;
}

inline int32_t Dequantised(int32_t k, float step) { return int32_t(double(k) * double(step)); }

// The approximation band as a band rectangle.
DetailBand ApproximationBand(const PlaneLayout& l) {
  return {0, l.paddedHeight >> l.levels, 0, l.paddedWidth >> l.levels, 3 * l.levels};
}

// One transformed plane ready for quantisation.
struct PlaneCoefficients {
  std::vector<int32_t> coefficients;
  PlaneLayout layout;
  double bandWeight[31];  // reconstruction gain (squared) per subband index
  int32_t bandLargest[31];
  double planeFactor;     // step multiplier for the plane's share in the picture error
  double chromaScale;     // 1 for luminance
};

struct QuantisedPlane {
  std::vector<int16_t> levels;
  BandStep steps[31];
};

int16_t QuantiseLevel(int32_t c, float step, double rounding) {
  const double magnitude = std::abs(double(c)) / double(step);
  int32_t k = std::min(int32_t(magnitude + rounding), kLargestLevel);
  // The decoder truncates k * step toward zero: where no deadzone is wanted, take the next level when
  // it lands nearer.
  if (k < kLargestLevel && k > 0 && rounding >= 0.5 &&
      std::abs(std::abs(c) - Dequantised(k + 1, step)) < std::abs(std::abs(c) - Dequantised(k, step)))
    ++k;
  return int16_t(c < 0 ? -k : k);
}

QuantisedPlane Quantise(const PlaneCoefficients& pc, double globalStep) {
  QuantisedPlane q;
  const PlaneLayout& l = pc.layout;
  q.levels.assign(pc.coefficients.size(), 0);
  const int L = l.levels, coded = L - l.uncodedLevels;
  const int64_t stride = l.paddedWidth;
  auto quantiseBand = [&](const DetailBand& band, double rounding) {
    const int b = band.index;
    const double wanted = (b == 3 * L ? kApproximationScale : 1.0) * globalStep * pc.chromaScale * pc.planeFactor /
                          std::sqrt(pc.bandWeight[b]);
    // Never so fine that the band's largest coefficient would need more than the largest level, and
    // never below 1: coefficients are integers, and the decoder's truncation of k x step would turn
    // a finer step's small levels into zeros.
    const double floor = std::max(1.0, (pc.bandLargest[b] + 0.5) / (kLargestLevel + 0.49));
    q.steps[b] = RepresentStep(std::max(wanted, floor));
    const float step = q.steps[b].step;
    for (int32_t r = band.firstRow; r < band.firstRow + band.rows; ++r)
      for (int32_t c = band.firstColumn; c < band.firstColumn + band.columns; ++c)
        q.levels[size_t(r * stride + c)] = QuantiseLevel(pc.coefficients[size_t(r * stride + c)], step, rounding);
  };
  quantiseBand(ApproximationBand(l), 0.5);
  for (int j = 0; j < coded; ++j)
    for (const DetailBand& band : DetailBandsOf(l, j)) quantiseBand(band, kDetailRounding);
  if (kTreeLambda > 0) {
    float steps[31];
    double weights[31];
    for (int b = 0; b <= 3 * L; ++b) {
      steps[b] = q.steps[b].step;
      weights[b] = pc.bandWeight[b] / (pc.planeFactor * pc.planeFactor);
    }
    OptimiseZeroTrees(pc.coefficients, q.levels, l, steps, weights, kTreeLambda * globalStep * globalStep);
  }
  return q;
}

PlaneCoefficients TransformPlane(std::vector<int32_t>&& samples, const Planes& planes, int levels, int uncoded,
                                 double planeFactor, bool chroma) {
  PlaneCoefficients pc;
  pc.layout = {planes.paddedWidth, planes.paddedHeight, levels, uncoded, planes.width, planes.height};
  pc.planeFactor = planeFactor;
  pc.chromaScale = chroma ? kChromaScale : 1.0;
  pc.coefficients = std::move(samples);
  ForwardTransform(pc.coefficients.data(), planes.paddedWidth, planes.paddedHeight, levels, uncoded);
  const int coded = levels - uncoded;
  std::fill(std::begin(pc.bandWeight), std::end(pc.bandWeight), 1.0);
  std::fill(std::begin(pc.bandLargest), std::end(pc.bandLargest), 0);
  const int64_t stride = planes.paddedWidth;
  auto largest = [&](const DetailBand& band) {
    int32_t m = 0;
    for (int32_t r = band.firstRow; r < band.firstRow + band.rows; ++r)
      for (int32_t c = band.firstColumn; c < band.firstColumn + band.columns; ++c)
        m = std::max(m, std::abs(pc.coefficients[size_t(r * stride + c)]));
    return m;
  };
  if (levels > 0) {
    pc.bandWeight[3 * levels] =
        ChainGain(levels, coded, 0, false, true) * ChainGain(levels, coded, 0, false, false);
  }
  pc.bandLargest[3 * levels] = largest(ApproximationBand(pc.layout));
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

// Lays out the file; false when an offset that the decoder reads does not fit a 2.3 header.
bool AssembleFile(int minor, int32_t width, int32_t height, int planeCount, int levels, const int uncoded[3],
                  const QuantisedPlane* quantised, const CodedPlane* coded, std::vector<uint8_t>* file,
                  int64_t planeBytes[3]) {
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
      PatchU16(out, at, uint16_t(p < planeCount ? quantised[p].steps[b].max : 0));
      PatchU16(out, at + 2, uint16_t(p < planeCount ? quantised[p].steps[b].min : 0));
    }
  PatchU16(out, LevelOffsetsAt(minor, levels), uint16_t(kLumaOffset));
  for (int b = 0; b < bands; ++b)
    for (int p = 0; p < 3; ++p)
      PatchU16(out, BandLevelsAt(minor, levels) + size_t(2 * (3 * b + p)),
               uint16_t(p < planeCount ? quantised[p].steps[b].levels : 0));
  const size_t nextAt = kNextPlaneOffsetsAt;
  const size_t restartAt = RestartOffsetsAt(minor, levels);

  const size_t offsetBytes = OffsetBytes(minor);
  bool fits = true;
  auto checkedOffset = [&](size_t value) {
    if (shortOffsets && value > 0xFFFF) fits = false;
    return uint32_t(value);
  };
  for (int p = 0; p < planeCount; ++p) {
    const size_t start = out.size();
    out.push_back(uint8_t(coded[p].alphabet.size()));
    out.insert(out.end(), coded[p].alphabet.begin(), coded[p].alphabet.end());
    out.insert(out.end(), coded[p].stream.begin(), coded[p].stream.end());
    if (!coded[p].restartStream.empty()) {
      PatchOffset(out, restartAt + p * offsetBytes, checkedOffset(out.size()), shortOffsets);
      out.insert(out.end(), coded[p].restartStream.begin(), coded[p].restartStream.end());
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
  bool fits = false;
};

Encoding EncodeAtStep(const PlaneCoefficients* pcs, int planeCount, int minor, int32_t width, int32_t height,
                      int levels, const int uncoded[3], bool restart, double globalStep) {
  QuantisedPlane quantised[3];
  CodedPlane coded[3];
  for (int p = 0; p < planeCount; ++p) {
    quantised[p] = Quantise(pcs[p], globalStep);
    coded[p] = CodePlane(quantised[p].levels, pcs[p].layout, restart);
  }
  Encoding e;
  e.fits = AssembleFile(minor, width, height, planeCount, levels, uncoded, quantised, coded, &e.file, e.planeBytes);
  return e;
}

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
  const int planeCount = colour ? 3 : 1;
  if (colour && options.chromaUncoded > levels) {
    *error = "--chroma-uncoded " + std::to_string(options.chromaUncoded) + " exceeds the " + std::to_string(levels) +
             " levels";
    return false;
  }
  const int chromaUncoded = colour ? (options.chromaUncoded >= 0 ? options.chromaUncoded : 0) : 0;
  const int uncoded[3] = {0, chromaUncoded, chromaUncoded};

  Planes planes;
  planes.width = picture.width;
  planes.height = picture.height;
  const int32_t s = 1 << levels;
  planes.paddedWidth = (picture.width + s - 1) / s * s;
  planes.paddedHeight = (picture.height + s - 1) / s * s;
  for (int p = 0; p < planeCount; ++p)
    planes.samples[p].assign(size_t(planes.paddedWidth) * planes.paddedHeight, 0);
  if (colour) {
    ColourPlanes(picture, options.minorVersion == 3, &planes);
  } else {
    GreyPlane(picture, &planes);
  }

  // What the decoded picture is compared with: the input, or its luminance when coded as grey.
  std::vector<uint8_t> reference;
  if (picture.channels == 3 && !colour) {
    reference.resize(size_t(picture.width) * picture.height);
    for (size_t n = 0; n < reference.size(); ++n) {
      const uint8_t* px = picture.pixels + 3 * n;
      reference[n] = uint8_t(std::lround(0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2]));
    }
  } else {
    reference.assign(picture.pixels, picture.pixels + size_t(picture.width) * picture.height * picture.channels);
  }

  PlaneCoefficients pcs[3];
  for (int p = 0; p < planeCount; ++p) {
    PadPlane(planes.samples[p], planes);
    const double factor = colour ? std::sqrt(PlaneWeight(0) / PlaneWeight(p)) : 1.0;
    pcs[p] = TransformPlane(std::move(planes.samples[p]), planes, levels, uncoded[p], factor, p > 0);
  }

  auto encodeAt = [&](double step) {
    return EncodeAtStep(pcs, planeCount, options.minorVersion, picture.width, picture.height, levels, uncoded,
                        options.restart, step);
  };

  Encoding chosen;
  double chosenStep = 0;
  if (options.target == RateTarget::kQuality) {
    chosenStep = StepForQuality(options.quality);
    chosen = encodeAt(chosenStep);
    if (!chosen.fits) {
      *error = "file too large for the 16-bit offsets of version 2.3; lower the quality";
      return false;
    }
  } else {
    const int64_t target =
        options.target == RateTarget::kBytes ? options.targetBytes : int64_t(kModuleFileLimit) - 1;
    auto acceptable = [&](const Encoding& e) { return e.fits && int64_t(e.file.size()) <= target; };
    // The file shrinks as the step grows. Bracket the target from a typical step in strides of a
    // factor 4, then regula falsi (Illinois) on log size against log step, which is close to a
    // straight line; stop once the file is within one per cent below the target.
    const double finest = std::log2(kFinestStep), coarsest = std::log2(kCoarsestStep);
    auto logRatio = [&](const Encoding& e) {
      return e.fits ? std::log(double(std::max<size_t>(e.file.size(), 1)) / double(target)) : 1.0;
    };
    double x = 3.0;
    Encoding e = encodeAt(std::exp2(x));
    double lo = finest, hi = coarsest, fLo = 1.0, fHi = -1.0;
    if (acceptable(e)) {
      hi = x;
      fHi = logRatio(e);
      chosen = std::move(e);
      for (;;) {
        x = std::max(hi - 2.0, finest);
        e = encodeAt(std::exp2(x));
        if (!acceptable(e)) {
          lo = x;
          fLo = logRatio(e);
          break;
        }
        hi = x;
        fHi = logRatio(e);
        chosen = std::move(e);
        if (x <= finest) break;
      }
      if (hi <= finest) lo = hi;  // even the finest step fits
    } else {
      lo = x;
      fLo = logRatio(e);
      for (;;) {
        x = std::min(lo + 2.0, coarsest);
        e = encodeAt(std::exp2(x));
        if (acceptable(e)) {
          hi = x;
          fHi = logRatio(e);
          chosen = std::move(e);
          break;
        }
        if (x >= coarsest) {
          *error = "cannot fit in " + std::to_string(target) + " bytes: the smallest file is " +
                   std::to_string(e.file.size()) + " bytes" +
                   (options.target == RateTarget::kDefault ? "; give --size or --quality" : "");
          return false;
        }
        lo = x;
        fLo = logRatio(e);
      }
    }
    chosenStep = std::exp2(hi);
    int side = 0;  // +1: the last step moved hi, -1: lo
    for (int iteration = 0; iteration < 16 && hi - lo > 0.002; ++iteration) {
      if (double(chosen.file.size()) >= 0.99 * double(target)) break;
      x = fLo - fHi > 1e-12 ? lo + (hi - lo) * fLo / (fLo - fHi) : 0.5 * (lo + hi);
      x = std::clamp(x, lo + 0.02 * (hi - lo), hi - 0.02 * (hi - lo));
      e = encodeAt(std::exp2(x));
      const double f = logRatio(e);
      if (acceptable(e)) {
        hi = x;
        fHi = f;
        chosen = std::move(e);
        chosenStep = std::exp2(x);
        if (side == 1) fLo *= 0.5;
        side = 1;
      } else {
        lo = x;
        fLo = std::max(f, 1e-4);
        if (side == -1) fHi *= 0.5;
        side = -1;
      }
    }
  }

  std::vector<uint8_t> decoded;
  int32_t w = 0, h = 0;
  int c = 0;
  if (!DecodeForCheck(chosen.file, &decoded, &w, &h, &c) || w != picture.width || h != picture.height ||
      decoded.size() != reference.size()) {
    *error = "internal error: the decoder refuses the file just written";
    return false;
  }
  result->psnr = PicturePsnr(reference.data(), decoded.data(), int64_t(reference.size()));
  result->file = std::move(chosen.file);
  result->planes = planeCount;
  result->levels = levels;
  result->chromaUncoded = chromaUncoded;
  result->step = chosenStep;
  for (int p = 0; p < 3; ++p) result->planeBytes[p] = chosen.planeBytes[p];
  return true;
}
