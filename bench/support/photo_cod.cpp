// Stand-in COD encoder for benchmarks: the decoder's filters undone in floating point, one step per
// band scaled by level, zero-tree roots where a whole tree quantises to zero, bisection on the step.
#include "bench/support/photo_cod.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "tests/support/cod_builder.h"
#include "tools/image_io.h"

namespace {

constexpr int kLevels = 5;
constexpr int kRoot = -127;

using Plane = std::vector<float>;

// One level of analysis on the top-left a x b region: rows first (the decoder's second pass), then
// columns. Low samples sit at odd positions; the vertical low band carries a gain of 2.
void AnalyseLevel(Plane& p, int stride, int a, int b) {
  std::vector<float> line(std::max(a, b)), out(std::max(a, b));
  for (int r = 0; r < a; ++r) {
    float* x = &p[size_t(r) * stride];
    const int e = b / 2;
    std::vector<float> H(e + 1, 0.0f);
    H[0] = (x[1] - x[0]) / 4;
    for (int k = 1; k < e; ++k) H[k] = ((x[2 * k - 1] + x[2 * k + 1]) / 2 - x[2 * k]) / 2;
    for (int k = 0; k < e; ++k) out[k] = x[2 * k + 1] - (H[k] + H[k + 1]) / 2;
    for (int k = 0; k < e; ++k) out[e + k] = H[k];
    std::copy(out.begin(), out.begin() + b, x);
  }
  for (int c = 0; c < b; ++c) {
    const int d = a / 2;
    for (int r = 0; r < a; ++r) line[r] = p[size_t(r) * stride + c];
    std::vector<float> B(d + 1, 0.0f);
    B[0] = (line[1] - line[0]) / 2;
    for (int k = 1; k < d; ++k) B[k] = (line[2 * k - 1] + line[2 * k + 1]) / 2 - line[2 * k];
    for (int k = 0; k < d; ++k) p[size_t(k) * stride + c] = 2 * line[2 * k + 1] - (B[k] + B[k + 1]) / 2;
    for (int k = 0; k < d; ++k) p[size_t(d + k) * stride + c] = B[k];
  }
}

struct Layout {
  int pw, ph, w0, h0;
};

int SubbandIndex(int level, int band) {  // band 0 upper-right, 1 lower-left, 2 lower-right
  const int base = 3 * (kLevels - level);
  return band == 0 ? base - 2 : band == 1 ? base - 3 : base - 1;
}

// Quantised levels of one plane at one scale: approximation and detail steps.
struct QuantisedPlane {
  std::vector<int> levels;  // per position, before zero trees
  float approxStep = 1;
  std::vector<float> detailStep;  // per level j
};

QuantisedPlane Quantise(const Plane& p, const Layout& g, int uncoded, float q) {
  QuantisedPlane out;
  out.levels.assign(p.size(), 0);
  float approxMax = 1;
  for (int r = 0; r < g.h0; ++r)
    for (int c = 0; c < g.w0; ++c) approxMax = std::max(approxMax, std::fabs(p[size_t(r) * g.pw + c]));
  out.approxStep = std::max(q * float(1 << kLevels) / 4, approxMax / 120.0f);
  for (int r = 0; r < g.h0; ++r)
    for (int c = 0; c < g.w0; ++c)
      out.levels[size_t(r) * g.pw + c] = int(std::lround(p[size_t(r) * g.pw + c] / out.approxStep));
  for (int j = 0; j < kLevels; ++j) {
    const float step = q * float(1 << (kLevels - 1 - j)) * (j >= kLevels - uncoded ? 1e9f : 1.0f);
    out.detailStep.push_back(step);
    const int wj = g.w0 << j, hj = g.h0 << j;
    const int origins[3][2] = {{0, wj}, {hj, 0}, {hj, wj}};
    for (const auto& o : origins)
      for (int u = o[0]; u < o[0] + hj; ++u)
        for (int v = o[1]; v < o[1] + wj; ++v) {
          const float x = p[size_t(u) * g.pw + v] / step;
          // A dead zone a little wider than rounding, as wavelet coders use.
          int k = std::fabs(x) < 0.6f ? 0 : int(std::lround(x));
          out.levels[size_t(u) * g.pw + v] = std::clamp(k, -125, 125);
        }
  }
  return out;
}

// The plane's symbol walk, with zero-tree roots where a detail position and all its marked
// descendants are 0. Returns the alphabet and the character list.
void CodePlane(const QuantisedPlane& qp, const Layout& g, int uncoded, PlaneSpec* spec) {
  const int markLimit = kLevels - uncoded;
  // zeroTree[pos]: the position and every descendant down to markLimit - 1 quantise to 0.
  std::vector<char> zeroTree(qp.levels.size(), 0);
  for (int j = kLevels - 1; j >= 0; --j) {
    const int wj = g.w0 << j, hj = g.h0 << j;
    const int origins[3][2] = {{0, wj}, {hj, 0}, {hj, wj}};
    for (const auto& o : origins)
      for (int u = o[0]; u < o[0] + hj; ++u)
        for (int v = o[1]; v < o[1] + wj; ++v) {
          bool zero = qp.levels[size_t(u) * g.pw + v] == 0;
          if (zero && j + 1 < markLimit)
            for (int e = 0; e < 2 && zero; ++e)
              for (int f = 0; f < 2 && zero; ++f) zero = zeroTree[size_t(2 * u + e) * g.pw + 2 * v + f];
          zeroTree[size_t(u) * g.pw + v] = zero;
        }
  }
  std::vector<int> values;
  std::vector<char> pending(qp.levels.size(), 0);
  for (int r = 0; r < g.h0; ++r)
    for (int c = 0; c < g.w0; ++c) values.push_back(qp.levels[size_t(r) * g.pw + c]);
  for (int j = 0; j < kLevels; ++j) {
    const int wj = g.w0 << j, hj = g.h0 << j;
    const int origins[3][2] = {{0, wj}, {hj, 0}, {hj, wj}};
    for (const auto& o : origins)
      for (int u = o[0]; u < o[0] + hj; ++u)
        for (int v = o[1]; v < o[1] + wj; ++v) {
          const size_t at = size_t(u) * g.pw + v;
          if (pending[at]) {
            if (j + 1 < markLimit)
              for (int e = 0; e < 2; ++e)
                for (int f = 0; f < 2; ++f) pending[size_t(2 * u + e) * g.pw + 2 * v + f] = 1;
            continue;
          }
          if (zeroTree[at] && j + 1 < markLimit) {
            values.push_back(kRoot);
            for (int e = 0; e < 2; ++e)
              for (int f = 0; f < 2; ++f) pending[size_t(2 * u + e) * g.pw + 2 * v + f] = 1;
          } else {
            values.push_back(qp.levels[at]);
          }
        }
  }
  // Zeros after the last non-zero level are what an early end symbol leaves, so the plane ends there
  // (the uncoded finest levels of a chroma plane cost nothing this way).
  size_t used = values.size();
  while (used > size_t(g.w0) * g.h0 && (values[used - 1] == 0 || values[used - 1] == kRoot)) --used;
  const bool endsEarly = used < values.size();
  values.resize(used);
  // Characters by falling frequency, as an encoder would order them.
  std::map<int, long> counts;
  for (int v : values) ++counts[v];
  std::vector<std::pair<long, int>> order;
  for (const auto& [level, n] : counts) order.push_back({-n, level});
  std::sort(order.begin(), order.end());
  std::map<int, int> charOf;
  spec->alphabet.clear();
  for (const auto& [n, level] : order) {
    charOf[level] = int(spec->alphabet.size());
    spec->alphabet.push_back(level);
  }
  spec->symbols.clear();
  for (int v : values) spec->symbols.push_back(charOf[v]);
  if (endsEarly) spec->symbols.push_back(kEnd);
  spec->uncodedLevels = int16_t(uncoded);
  // Band tables: step = bandMax / bandLevels with bandLevels 100 (detail) or 64 (approximation).
  const int bands = 3 * kLevels + 1;
  spec->bandMax.assign(bands, 0);
  spec->bandMin.assign(bands, 0);
  spec->bandLevels.assign(bands, 0);
  auto setBand = [&](int b, float step, int16_t steps) {
    const float max = std::min(step * steps, 32767.0f);
    spec->bandMax[b] = int16_t(std::lround(max));
    spec->bandMin[b] = int16_t(-std::lround(max));
    spec->bandLevels[b] = int16_t(std::lround(max / step));
  };
  setBand(3 * kLevels, qp.approxStep, 64);
  for (int j = 0; j < kLevels; ++j)
    for (int band = 0; band < 3; ++band) setBand(SubbandIndex(j, band), std::min(qp.detailStep[j], 3000.0f), 10);
}

std::vector<uint8_t> EncodeAt(const std::vector<Plane>& planes, const Layout& g, const BenchPicture& pic, float q) {
  CodSpec spec;
  spec.minor = 5;
  spec.width = int16_t(pic.width);
  spec.height = int16_t(pic.height);
  spec.colourType = pic.channels == 3 ? 62 : 61;
  spec.levels = kLevels;
  for (size_t p = 0; p < planes.size(); ++p) {
    const int uncoded = p == 0 ? 0 : 1;
    // Chroma tolerates coarser steps.
    const QuantisedPlane qp = Quantise(planes[p], g, uncoded, p == 0 ? q : 2 * q);
    CodePlane(qp, g, uncoded, &spec.planes[p]);
  }
  spec.planes[0].levelOffset = 128;
  return BuildCod(spec);
}

}  // namespace

bool LoadBenchPicture(const std::string& path, BenchPicture* picture) {
  Picture in;
  std::string error;
  if (!ReadPicture(path, &in, &error)) return false;
  picture->width = in.width;
  picture->height = in.height;
  picture->channels = in.channels;
  picture->pixels = in.pixels;
  return true;
}

std::vector<uint8_t> EncodeStandIn(const BenchPicture& pic, size_t targetBytes) {
  const int s = 1 << kLevels;
  const Layout g{(pic.width + s - 1) / s * s, (pic.height + s - 1) / s * s, 0, 0};
  Layout layout = g;
  layout.w0 = g.pw >> kLevels;
  layout.h0 = g.ph >> kLevels;
  // Colour transform (the inverse of the decoder's YIQ matrix), edges replicated into the padding.
  std::vector<Plane> planes(pic.channels == 3 ? 3 : 1, Plane(size_t(g.pw) * g.ph));
  for (int r = 0; r < g.ph; ++r)
    for (int c = 0; c < g.pw; ++c) {
      // Plane row 0 is the bottom line of the picture (the DIB is bottom-up).
      const uint8_t* px = &pic.pixels[(size_t(pic.height - 1 - std::min(r, pic.height - 1)) * pic.width + std::min(c, pic.width - 1)) * pic.channels];
      const size_t at = size_t(r) * g.pw + c;
      if (pic.channels == 3) {
        const float R = px[0], G = px[1], B = px[2];
        planes[0][at] = 0.299f * R + 0.587f * G + 0.114f * B - 128;
        planes[1][at] = 0.596f * R - 0.274f * G - 0.322f * B;
        planes[2][at] = 0.211f * R - 0.523f * G + 0.312f * B;
      } else {
        planes[0][at] = float(px[0]) - 128;
      }
    }
  for (Plane& p : planes)
    for (int j = 0; j < kLevels; ++j) AnalyseLevel(p, g.pw, g.ph >> j, g.pw >> j);
  // Bisection on the step scale: the largest file not above the target.
  float lo = 0.05f, hi = 400.0f;
  std::vector<uint8_t> best = EncodeAt(planes, layout, pic, hi);
  for (int i = 0; i < 24; ++i) {
    const float mid = std::sqrt(lo * hi);
    std::vector<uint8_t> file = EncodeAt(planes, layout, pic, mid);
    if (file.size() <= targetBytes) {
      hi = mid;
      best = std::move(file);
    } else {
      lo = mid;
    }
  }
  return best;
}
