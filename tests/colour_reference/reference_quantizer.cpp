// The plain second colour quantizer: every step of the palette design and the pixel mapping as a
// loop over the cells or pixels it names, with no shortcut the steps do not spell out.
#include "tests/colour_reference/reference_quantizer.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kLargest = 2147483647;
const int kWeight[3] = {1, 3, 2};
const int kCellShift[3] = {3, 2, 3};
const int kCellLimit[3] = {31, 63, 31};

struct Box {
  int32_t low[3];
  int32_t high[3];
  int32_t volume;
  int32_t colourCount;
};

struct State {
  int32_t imageWidth = 0, imageHeight = 0;
  int32_t mappingWidth = 0, mappingRows = 0;
  std::vector<uint8_t> colourMap[3];
  int32_t requested = 0, actual = 0;
  int32_t ditherMode = 0;
  std::vector<uint16_t> histogram;  // 32 planes of 64 rows of 32 cells
  std::vector<int16_t> errorRow;    // (W + 2) x 3
  bool oddRow = false;
  int32_t errorLimit[511];          // entry e at [e + 255]
  uint8_t rangeLimit[766];          // entry v at [v + 255]
  ReferenceInverseMap inverseMap = ReferenceInverseMap::kUpdateBoxes;
  ReferenceRun* run = nullptr;
};

// A violated assumption of the reference itself (a table read out of its range): stop loudly.
void Require(bool holds) {
  if (!holds) std::abort();
}

uint16_t& Cell(State& s, int i0, int i1, int i2) {
  Require(i0 >= 0 && i0 < 32 && i1 >= 0 && i1 < 64 && i2 >= 0 && i2 < 32);
  return s.histogram[(size_t(i0) * 64 + size_t(i1)) * 32 + size_t(i2)];
}

int CellCentre(int k, int index) { return k == 1 ? 4 * index + 2 : 8 * index + 4; }

int32_t ErrorLimitEntry(int e) {
  int magnitude = e < 0 ? -e : e;
  int f;
  if (magnitude <= 15) f = magnitude;
  else if (magnitude <= 47) f = 16 + (magnitude - 16) / 2;
  else f = 32;
  return e < 0 ? -f : f;
}

uint8_t RangeLimitEntry(int v) {
  if (v <= 0) return 0;
  if (v >= 256) return 255;
  return uint8_t(v);
}

// Floor of v / 16: what an arithmetic right shift by 4 gives for either sign.
int32_t ShiftRight4(int32_t v) { return v >= 0 ? v / 16 : -((-v + 15) / 16); }

bool InitQuantizer(State& s, int dither, const std::vector<uint8_t>& palette, int paletteGiven, int colours,
                   int width, int height) {
  if (colours < 3 || colours > 256) return false;
  s.imageWidth = s.mappingWidth = width;
  s.imageHeight = s.mappingRows = height;
  s.requested = colours;
  s.ditherMode = dither == 1 ? 2 : 0;
  for (auto& component : s.colourMap) component.assign(size_t(colours), 0);
  if (paletteGiven == 1) {
    for (int i = 0; i < colours; ++i)
      for (int k = 0; k < 3; ++k) s.colourMap[k][size_t(i)] = palette[size_t(3 * i + k)];
    s.actual = colours;
  } else {
    s.actual = 0;
  }
  s.histogram.assign(32 * 64 * 32, 0);
  if (s.ditherMode != 0) {
    s.errorRow.assign(size_t(width + 2) * 3, 0);
    for (int e = -255; e <= 255; ++e) s.errorLimit[e + 255] = ErrorLimitEntry(e);
    for (int v = -255; v <= 510; ++v) s.rangeLimit[v + 255] = RangeLimitEntry(v);
  }
  s.oddRow = false;
  return true;
}

bool AnyInSlice(State& s, const Box& b, int axis, int value) {
  int lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    lo[k] = k == axis ? value : b.low[k];
    hi[k] = k == axis ? value : b.high[k];
  }
  for (int i0 = lo[0]; i0 <= hi[0]; ++i0)
    for (int i1 = lo[1]; i1 <= hi[1]; ++i1)
      for (int i2 = lo[2]; i2 <= hi[2]; ++i2)
        if (Cell(s, i0, i1, i2) != 0) return true;
  return false;
}

void ShrinkBox(State& s, Box& b) {
  for (int axis = 0; axis < 3; ++axis) {
    if (b.high[axis] > b.low[axis]) {
      for (int v = b.low[axis]; v <= b.high[axis]; ++v)
        if (AnyInSlice(s, b, axis, v)) {
          b.low[axis] = v;
          break;
        }
    }
    if (b.high[axis] > b.low[axis]) {
      for (int v = b.high[axis]; v >= b.low[axis]; --v)
        if (AnyInSlice(s, b, axis, v)) {
          b.high[axis] = v;
          break;
        }
    }
  }
  const int32_t d0 = 8 * (b.high[0] - b.low[0]);
  const int32_t d1 = 12 * (b.high[1] - b.low[1]);
  const int32_t d2 = 16 * (b.high[2] - b.low[2]);
  b.volume = d0 * d0 + d1 * d1 + d2 * d2;
  int32_t count = 0;
  for (int i0 = b.low[0]; i0 <= b.high[0]; ++i0)
    for (int i1 = b.low[1]; i1 <= b.high[1]; ++i1)
      for (int i2 = b.low[2]; i2 <= b.high[2]; ++i2)
        if (Cell(s, i0, i1, i2) != 0) ++count;
  b.colourCount = count;
}

int MedianCut(State& s, std::vector<Box>& boxes, int n, int colours) {
  while (n < colours) {
    int chosen = -1;
    if (2 * n <= colours) {
      int32_t best = 0;
      for (int i = 0; i < n; ++i)
        if (boxes[size_t(i)].volume > 0 && (chosen < 0 || boxes[size_t(i)].colourCount > best)) {
          chosen = i;
          best = boxes[size_t(i)].colourCount;
        }
    } else {
      int32_t best = 0;
      for (int i = 0; i < n; ++i)
        if (boxes[size_t(i)].volume > 0 && (chosen < 0 || boxes[size_t(i)].volume > best)) {
          chosen = i;
          best = boxes[size_t(i)].volume;
        }
    }
    if (chosen < 0) break;
    Box& old = boxes[size_t(chosen)];
    Box& fresh = boxes[size_t(n)];
    for (int k = 0; k < 3; ++k) {
      fresh.low[k] = old.low[k];
      fresh.high[k] = old.high[k];
    }
    const int32_t length[3] = {8 * (old.high[0] - old.low[0]), 12 * (old.high[1] - old.low[1]),
                               16 * (old.high[2] - old.low[2])};
    int axis = 1;
    int32_t current = length[1];
    if (length[2] > current) {
      axis = 2;
      current = length[2];
    }
    if (length[0] > current) axis = 0;
    const int32_t middle = (old.low[axis] + old.high[axis]) / 2;
    old.high[axis] = middle;
    fresh.low[axis] = middle + 1;
    ShrinkBox(s, old);
    ShrinkBox(s, fresh);
    ++n;
  }
  return n;
}

void BuildHistogram(State& s, const uint8_t* pixels) {
  const uint8_t* p = pixels;
  for (int r = 0; r < s.mappingRows; ++r)
    for (int x = 0; x < s.mappingWidth; ++x, p += 3) {
      uint16_t& cell = Cell(s, p[0] >> 3, p[1] >> 2, p[2] >> 3);
      if (cell != 65535) ++cell;
    }
}

bool DesignPalette(State& s, const uint8_t* pixels) {
  BuildHistogram(s, pixels);
  std::vector<Box> boxes(size_t(s.requested));
  std::memset(boxes.data(), 0, boxes.size() * sizeof(Box));
  boxes[0].low[0] = 0, boxes[0].high[0] = 31;
  boxes[0].low[1] = 0, boxes[0].high[1] = 63;
  boxes[0].low[2] = 0, boxes[0].high[2] = 31;
  ShrinkBox(s, boxes[0]);
  const int n = MedianCut(s, boxes, 1, s.requested);
  for (int i = 0; i < n; ++i) {
    const Box& b = boxes[size_t(i)];
    int64_t total = 0, sum[3] = {0, 0, 0};
    for (int i0 = b.low[0]; i0 <= b.high[0]; ++i0)
      for (int i1 = b.low[1]; i1 <= b.high[1]; ++i1)
        for (int i2 = b.low[2]; i2 <= b.high[2]; ++i2) {
          const int64_t count = Cell(s, i0, i1, i2);
          total += count;
          sum[0] += count * CellCentre(0, i0);
          sum[1] += count * CellCentre(1, i1);
          sum[2] += count * CellCentre(2, i2);
        }
    if (total == 0) return false;
    for (int k = 0; k < 3; ++k) s.colourMap[k][size_t(i)] = uint8_t((sum[k] + total / 2) / total);
  }
  s.actual = n;
  return true;
}

int FindCandidateColors(State& s, const int low[3], uint8_t* list) {
  const int span[3] = {24, 28, 24};
  int high[3], middle[3];
  for (int k = 0; k < 3; ++k) {
    high[k] = low[k] + span[k];
    middle[k] = (low[k] + high[k]) / 2;
  }
  int32_t minmax = kLargest;
  std::vector<int32_t> least(size_t(s.actual));
  for (int i = 0; i < s.actual; ++i) {
    int32_t nearSum = 0, farSum = 0;
    for (int k = 0; k < 3; ++k) {
      const int x = s.colourMap[k][size_t(i)];
      const int w = kWeight[k];
      int32_t nearK, farK;
      if (x < low[k]) {
        nearK = (w * (x - low[k])) * (w * (x - low[k]));
        farK = (w * (x - high[k])) * (w * (x - high[k]));
      } else if (x > high[k]) {
        nearK = (w * (x - high[k])) * (w * (x - high[k]));
        farK = (w * (x - low[k])) * (w * (x - low[k]));
      } else {
        nearK = 0;
        if (x <= middle[k]) farK = (w * (x - high[k])) * (w * (x - high[k]));
        else farK = (w * (x - low[k])) * (w * (x - low[k]));
      }
      nearSum += nearK;
      farSum += farK;
    }
    least[size_t(i)] = nearSum;
    if (farSum < minmax) minmax = farSum;
  }
  int count = 0;
  for (int i = 0; i < s.actual; ++i)
    if (least[size_t(i)] <= minmax) list[count++] = uint8_t(i);
  return count;
}

// The best colour of each of the update box's 128 cells, c0 outermost, c2 innermost.
void BestColoursOfUpdateBox(State& s, int b0, int b1, int b2, uint8_t best[128]) {
  const int low[3] = {32 * b0 + 4, 32 * b1 + 2, 32 * b2 + 4};
  uint8_t candidates[256];
  const int count = FindCandidateColors(s, low, candidates);
  int32_t bestDistance[128];
  for (int c = 0; c < 128; ++c) {
    bestDistance[c] = kLargest;
    best[c] = 0;
  }
  for (int j = 0; j < count; ++j) {
    const int colour = candidates[j];
    const int32_t d0 = low[0] - s.colourMap[0][size_t(colour)];
    const int32_t d1 = 3 * (low[1] - s.colourMap[1][size_t(colour)]);
    const int32_t d2 = 2 * (low[2] - s.colourMap[2][size_t(colour)]);
    int32_t dist0 = d0 * d0 + d1 * d1 + d2 * d2;
    int32_t step0 = 16 * d0 + 64;
    int cell = 0;
    for (int a = 0; a < 4; ++a) {
      int32_t dist1 = dist0;
      int32_t step1 = 24 * d1 + 144;
      for (int b = 0; b < 8; ++b) {
        int32_t dist2 = dist1;
        int32_t step2 = 32 * d2 + 256;
        for (int c = 0; c < 4; ++c) {
          if (dist2 < bestDistance[cell]) {
            bestDistance[cell] = dist2;
            best[cell] = uint8_t(colour);
          }
          ++cell;
          dist2 += step2;
          step2 += 512;
        }
        dist1 += step1;
        step1 += 288;
      }
      dist0 += step0;
      step0 += 128;
    }
  }
}

void FillInverseMapBox(State& s, int i0, int i1, int i2) {
  const int b0 = i0 >> 2, b1 = i1 >> 3, b2 = i2 >> 2;
  uint8_t best[128];
  BestColoursOfUpdateBox(s, b0, b1, b2, best);
  int cell = 0;
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 8; ++b)
      for (int c = 0; c < 4; ++c) Cell(s, 4 * b0 + a, 8 * b1 + b, 4 * b2 + c) = uint16_t(best[cell++] + 1);
  if (s.run) ++s.run->updateBoxesFilled;
}

int NearestColour(State& s, int i0, int i1, int i2) {
  const int centre[3] = {CellCentre(0, i0), CellCentre(1, i1), CellCentre(2, i2)};
  int32_t bestDistance = kLargest;
  int best = 0;
  for (int i = 0; i < s.actual; ++i) {
    int32_t distance = 0;
    for (int k = 0; k < 3; ++k) {
      const int32_t d = kWeight[k] * (centre[k] - s.colourMap[k][size_t(i)]);
      distance += d * d;
    }
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return best;
}

// The inverse map's entry for a cell (palette index + 1), computed when still 0.
uint16_t LookUp(State& s, int i0, int i1, int i2) {
  uint16_t& cell = Cell(s, i0, i1, i2);
  if (cell == 0) {
    if (s.inverseMap == ReferenceInverseMap::kUpdateBoxes) FillInverseMapBox(s, i0, i1, i2);
    else cell = uint16_t(NearestColour(s, i0, i1, i2) + 1);
  }
  return cell;
}

void MapPixels(State& s, const uint8_t* pixels, uint8_t* indices) {
  for (auto& cell : s.histogram) cell = 0;
  const int W = s.mappingWidth;
  if (s.ditherMode == 0) {
    for (long j = 0; j < long(W) * s.mappingRows; ++j) {
      const uint8_t* p = pixels + 3 * j;
      indices[j] = uint8_t(LookUp(s, p[0] >> 3, p[1] >> 2, p[2] >> 3) - 1);
    }
    return;
  }
  for (int r = 0; r < s.mappingRows; ++r) {
    const uint8_t* rowPixels = pixels + size_t(3) * W * r;
    uint8_t* rowIndices = indices + size_t(W) * r;
    int step, errorPointer, x;
    if (s.oddRow) {
      s.oddRow = false;
      step = -1;
      errorPointer = W + 1;
      x = W - 1;
    } else {
      s.oddRow = true;
      step = 1;
      errorPointer = 0;
      x = 0;
    }
    int32_t cur[3] = {0, 0, 0}, below[3] = {0, 0, 0}, belowPrev[3] = {0, 0, 0};
    for (int walked = 0; walked < W; ++walked) {
      const int next = errorPointer + step;
      const uint8_t* p = rowPixels + 3 * x;
      int a[3];
      for (int k = 0; k < 3; ++k) {
        const int32_t sum = cur[k] + s.errorRow[size_t(next) * 3 + k];
        int32_t t = ShiftRight4(sum + 8);
        Require(t >= -255 && t <= 255);
        const int32_t limited = s.errorLimit[t + 255];
        if (limited != t && s.run) ++s.run->errorLimited;
        const int v = limited + p[k];
        Require(v >= -255 && v <= 510);
        if ((v < 0 || v > 255) && s.run) ++s.run->ditherClamps;
        a[k] = s.rangeLimit[v + 255];
      }
      const int index = LookUp(s, a[0] >> 3, a[1] >> 2, a[2] >> 3) - 1;
      rowIndices[x] = uint8_t(index);
      for (int k = 0; k < 3; ++k) {
        const int32_t e = a[k] - s.colourMap[k][size_t(index)];
        s.errorRow[size_t(errorPointer) * 3 + k] = int16_t(belowPrev[k] + 3 * e);
        belowPrev[k] = below[k] + 5 * e;
        below[k] = e;
        cur[k] = 7 * e;
      }
      errorPointer = next;
      x += step;
    }
    for (int k = 0; k < 3; ++k) s.errorRow[size_t(errorPointer) * 3 + k] = int16_t(belowPrev[k]);
  }
}

}  // namespace

ReferenceRun ReferenceQuantize(const uint8_t* pixels, int width, int height, int dither, int paletteGiven,
                               const std::vector<uint8_t>& palette, int colours, ReferenceInverseMap inverseMap) {
  ReferenceRun run;
  run.palette = palette;
  State s;
  s.inverseMap = inverseMap;
  s.run = &run;
  if (!InitQuantizer(s, dither, palette, paletteGiven, colours, width, height)) return run;
  std::vector<uint8_t> indices(size_t(width) * size_t(height));
  if (paletteGiven == 0 && !DesignPalette(s, pixels)) return run;
  MapPixels(s, pixels, indices.data());
  if (paletteGiven == 0)
    for (int i = 0; i < s.actual; ++i)
      for (int k = 0; k < 3; ++k) run.palette[size_t(3 * i + k)] = s.colourMap[k][size_t(i)];
  run.indices = std::move(indices);
  run.colours = uint16_t(s.actual);
  return run;
}

std::vector<uint8_t> ReferenceDesignPalette(const uint8_t* pixels, int width, int height, int colours) {
  State s;
  if (!InitQuantizer(s, 0, {}, 0, colours, width, height) || !DesignPalette(s, pixels)) return {};
  std::vector<uint8_t> out;
  for (int i = 0; i < s.actual; ++i)
    for (int k = 0; k < 3; ++k) out.push_back(s.colourMap[k][size_t(i)]);
  return out;
}

namespace {
State PaletteState(const std::vector<uint8_t>& palette, int count) {
  State s;
  for (auto& component : s.colourMap) component.assign(size_t(count), 0);
  for (int i = 0; i < count; ++i)
    for (int k = 0; k < 3; ++k) s.colourMap[k][size_t(i)] = palette[size_t(3 * i + k)];
  s.actual = count;
  return s;
}
}  // namespace

std::vector<int> ReferenceFillUpdateBox(const std::vector<uint8_t>& palette, int count, int b0, int b1, int b2) {
  State s = PaletteState(palette, count);
  uint8_t best[128];
  BestColoursOfUpdateBox(s, b0, b1, b2, best);
  return std::vector<int>(best, best + 128);
}

int ReferenceNearestColour(const std::vector<uint8_t>& palette, int count, int i0, int i1, int i2) {
  State s = PaletteState(palette, count);
  return NearestColour(s, i0, i1, i2);
}

uint16_t ReferenceReduceImageColors(ReferenceDecodedImage* image, std::vector<uint8_t>* palette) {
  const int W = image->width, H = image->height;
  if (image->colourType == 61) {
    for (int i = 0; i < 256; ++i)
      for (int k = 0; k < 3; ++k) (*palette)[size_t(3 * i + k)] = uint8_t(i);
    return 0;
  }
  if (image->colourType != 62) return 0;
  const int dither = image->dither != 0 ? 1 : 0;
  const size_t rowBytes = size_t(24) * size_t(W) / 8;
  if (image->rowPad != 0) {
    std::vector<uint8_t> work(size_t(image->bitsSize), 0);
    for (int r = 0; r < H; ++r)
      std::memcpy(work.data() + rowBytes * r, image->rows.data() + (rowBytes + image->rowPad) * r, rowBytes);
    ReferenceRun run = ReferenceQuantize(work.data(), W, H, dither, 0, *palette, 256);
    if (run.colours == 0) return 1;
    *palette = run.palette;
    std::memcpy(work.data(), run.indices.data(), run.indices.size());
    for (int r = 0; r < H; ++r)
      std::memcpy(image->rows.data() + (size_t(W) + image->rowPad8) * r, work.data() + size_t(W) * r, size_t(W));
    return 0;
  }
  ReferenceRun run = ReferenceQuantize(image->rows.data(), W, H, dither, 0, *palette, 256);
  if (run.colours == 0) return 1;
  *palette = run.palette;
  std::memcpy(image->rows.data(), run.indices.data(), run.indices.size());
  return 0;
}
