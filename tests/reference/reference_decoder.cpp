// Plain reference COD decoder: header, arithmetic code, zero trees, dequantiser, filters, pixels.
#include "tests/reference/reference_decoder.h"

#include <cstring>

namespace {

constexpr size_t kTrailer = 2048;

// Floor of v / 2^n, written as a division so that it does not depend on how >> treats negatives.
int64_t FloorShift(int64_t v, int n) {
  const int64_t d = int64_t(1) << n;
  if (v >= 0) return v / d;
  return -((-v + d - 1) / d);
}

// Keeps the low 16 bits of v as a signed 16-bit value.
int16_t Low16(int64_t v) {
  const uint16_t bits = uint16_t(uint64_t(v) & 0xFFFF);
  return bits >= 0x8000 ? int16_t(int32_t(bits) - 0x10000) : int16_t(bits);
}

// A sum outside -1024..1023 counts as clamped beyond the table; it saturates the same way.
uint8_t ClampByte(int64_t v, ReferenceImage::Paths& paths) {
  if (v < -1024 || v > 1023) ++paths.clampedSums;
  if (v > 0 && v < 255) ++paths.midrangeBytes;
  if (v < 0) return 0;
  if (v > 255) return 255;
  return uint8_t(v);
}

struct Plane {
  int32_t levelOffset = 0;
  int16_t bandMax[31] = {};
  int16_t bandMin[31] = {};
  int16_t bandLevels[31] = {};
  int32_t uncodedLevels = 0;
  int32_t nextPlaneOffset = 0;
  int32_t restartOffset = 0;
};

struct Reference {
  const uint8_t* image = nullptr;
  size_t fileSize = 0;
  size_t cursor = 0;

  char tag[8] = {};
  int minor = 0;
  uint16_t headerLength = 0;
  int32_t width = 0, height = 0;
  uint16_t colourType = 0;
  uint16_t levels = 0;
  Plane planes[3];
  int32_t paddedWidth = 0, paddedHeight = 0;
  ReferenceImage::Paths* paths = nullptr;

  // Arithmetic decoder and model.
  int32_t codeValue = 0, low = 0, high = 0;
  int32_t bitBuffer = 0, bitsToGo = 0;
  int32_t n = 0;  // characters; symbols are 1..n+1, n+1 the end symbol
  int32_t alphabet[256] = {};
  int32_t charToIndex[256] = {};
  int32_t indexToChar[258] = {};
  int32_t freq[258] = {};
  int32_t cumFreq[258] = {};

  uint8_t Byte(size_t offset) const { return offset < fileSize + kTrailer ? image[offset] : 0; }
  uint32_t Take16() {
    const uint32_t v = uint32_t(Byte(cursor)) | uint32_t(Byte(cursor + 1)) << 8;
    cursor += 2;
    return v;
  }
  int32_t TakeSigned16() { return Low16(Take16()); }
  uint32_t Take32() {
    const uint32_t lowHalf = Take16();
    return lowHalf | Take16() << 16;
  }
  int32_t TakeOffset() { return minor == 3 ? int32_t(Take16()) : int32_t(Take32()); }

  const char* ParseImageHeader();
  const char* ParsePlaneAlphabet(int p);
  void ResetModel();
  int32_t ReadBit();
  void StartDecoder();
  int32_t DecodeSymbol();
  void UpdateModel(int32_t symbol);
  void DecodeCoefficients(int p, std::vector<int16_t>& plane);
};

const char* Reference::ParseImageHeader() {
  if (fileSize < 8) return "shorter than a version tag";
  if (Byte(0) != 'Z' || Byte(1) != 'Y' || Byte(2) != 'N') return "signature";
  for (int k = 0; k < 8; ++k) tag[k] = char(Byte(k));
  const int8_t major = int8_t(tag[3]), minorChar = int8_t(tag[5]);
  if (major > '2') return "version above 2.5";
  if (major == '2' && minorChar > '5') return "version above 2.5";
  if (major == '2' && minorChar < '3') return "version below 2.3";
  if (major != '2') return "major version not 2";
  if (tag[7] != 'Z') return "coding mark";
  minor = minorChar - '0';
  cursor = 8;

  for (Plane& p : planes) p.uncodedLevels = TakeSigned16();
  headerLength = uint16_t(Take16());
  width = TakeSigned16();
  height = TakeSigned16();
  Take16();  // reserved
  for (Plane& p : planes) p.nextPlaneOffset = TakeOffset();
  colourType = uint16_t(Take16());
  levels = uint16_t(Take16());
  if (levels > 10) return "levels";
  const int bands = 3 * levels + 1;
  for (int b = 0; b < bands; ++b) {
    for (Plane& p : planes) {
      p.bandMax[b] = int16_t(TakeSigned16());
      p.bandMin[b] = int16_t(TakeSigned16());
    }
  }
  for (Plane& p : planes) p.restartOffset = TakeOffset();
  for (Plane& p : planes) p.levelOffset = TakeSigned16();
  for (int b = 0; b < bands; ++b) {
    for (Plane& p : planes) p.bandLevels[b] = int16_t(TakeSigned16());
  }
  if (minor == 5) {
    const uint32_t extraLength = Take16();
    cursor += extraLength;
  }
  if (cursor > fileSize) return "header past the end of the file";
  if (headerLength != 0) cursor = 8 + size_t(headerLength);

  if (colourType != 61 && colourType != 62) return "colour type";
  if (width < 1 || height < 1) return "size";
  const int planeCount = colourType == 62 ? 3 : 1;
  for (int p = 0; p < planeCount; ++p) {
    if (planes[p].uncodedLevels < 0 || planes[p].uncodedLevels > levels) return "uncoded levels";
    // A restart stream may begin right at the end of the file: its bits then all come from the trailer.
    if (planes[p].restartOffset > 0 && size_t(planes[p].restartOffset) > fileSize) return "restart offset";
    if (p + 1 < planeCount &&
        (planes[p].nextPlaneOffset < 0 || size_t(planes[p].nextPlaneOffset) >= fileSize))
      return "next plane offset";
  }

  const uint32_t s = uint32_t(1) << levels;
  paddedWidth = int32_t(uint32_t(width) + (s - uint32_t(width) % s) % s);
  paddedHeight = int32_t(uint32_t(height) + (s - uint32_t(height) % s) % s);
  if (levels > 0 && ((paddedWidth >> levels) < 2 || (paddedHeight >> levels) < 2)) return "too small";
  return nullptr;
}

const char* Reference::ParsePlaneAlphabet(int p) {
  (void)p;
  if (cursor >= fileSize) return "plane section past the end of the file";
  n = Byte(cursor);
  cursor += 1;
  if (cursor + size_t(n) > fileSize) return "alphabet past the end of the file";
  for (int ch = 0; ch < n; ++ch) alphabet[ch] = Byte(cursor + size_t(ch));
  cursor += size_t(n);
  return nullptr;
}

void Reference::ResetModel() {
  for (int ch = 0; ch < n; ++ch) {
    charToIndex[ch] = ch + 1;
    indexToChar[ch + 1] = ch;
  }
  for (int s = 0; s <= n + 1; ++s) {
    freq[s] = 1;
    cumFreq[s] = (n + 1) - s;
  }
  freq[0] = 0;
}

int32_t Reference::ReadBit() {
  if (bitsToGo == 0) {
    bitBuffer = Byte(cursor);
    cursor += 1;
    bitsToGo = 8;
  }
  bitsToGo -= 1;
  const int32_t bit = bitBuffer & 1;
  bitBuffer = bitBuffer / 2;
  return bit;
}

void Reference::StartDecoder() {
  codeValue = 0;
  bitsToGo = 0;
  for (int k = 0; k < 16; ++k) codeValue = 2 * codeValue + ReadBit();
  low = 0;
  high = 65535;
}

int32_t Reference::DecodeSymbol() {
  const int32_t range = high - low + 1;
  const int32_t cum = ((codeValue - low + 1) * cumFreq[0] - 1) / range;
  int32_t symbol = 1;
  while (symbol <= n && cumFreq[symbol] > cum) symbol += 1;
  ++paths->symbols;
  const int32_t oldLow = low;
  high = oldLow + (range * cumFreq[symbol - 1]) / cumFreq[0] - 1;
  low = oldLow + (range * cumFreq[symbol]) / cumFreq[0];
  for (;;) {
    if (high < 32768) {
      // nothing to subtract
    } else if (low >= 32768) {
      codeValue -= 32768;
      low -= 32768;
      high -= 32768;
    } else if (low >= 16384 && high < 49152) {
      codeValue -= 16384;
      low -= 16384;
      high -= 16384;
    } else {
      break;
    }
    low = 2 * low;
    high = 2 * high + 1;
    codeValue = 2 * codeValue + ReadBit();
  }
  return symbol;
}

void Reference::UpdateModel(int32_t symbol) {
  if (cumFreq[0] == 4096) {
    ++paths->halvings;
    int32_t t = 0;
    for (int s = n + 1; s >= 0; --s) {
      cumFreq[s] = t;
      freq[s] = (freq[s] + 1) / 2;
      t += freq[s];
    }
  }
  int32_t i = symbol;
  while (freq[i] == freq[i - 1]) i -= 1;
  if (i < symbol) {
    ++paths->modelExchanges;
    const int32_t ci = indexToChar[i];
    const int32_t cs = indexToChar[symbol];
    indexToChar[i] = cs;
    indexToChar[symbol] = ci;
    charToIndex[ci] = symbol;
    charToIndex[cs] = i;
  }
  freq[i] += 1;
  for (int s = i - 1; s >= 0; --s) cumFreq[s] += 1;
}

struct Dequantiser {
  float positiveStep = 0.0f, negativeStep = 0.0f;
  Dequantiser(int16_t bandMax, int16_t bandMin, int16_t bandLevels) {
    if (bandLevels != 0) {
      // Both operands are exact in binary32, so one binary32 division gives the correctly rounded
      // quotient.
      positiveStep = float(bandMax) / float(bandLevels);
      negativeStep = -(float(bandMin) / float(bandLevels));
    }
  }
  int16_t Value(int32_t k) const {
    const double product = k > 0 ? double(k) * double(positiveStep) : double(k) * double(negativeStep);
    // A binary32 step has 24 significant bits and k at most 8, so the double product is exact.
    const int64_t truncated = int64_t(product);  // toward zero
    return Low16(truncated);
  }
};

constexpr int16_t kZeroTreeRoot = -127;
constexpr int16_t kPendingZero = -126;

void Reference::DecodeCoefficients(int p, std::vector<int16_t>& plane) {
  const Plane& header = planes[p];
  const int32_t pw = paddedWidth, ph = paddedHeight;
  plane.assign(size_t(pw) * size_t(ph), 0);
  std::vector<bool> visited(plane.size(), false);
  const int L = levels;
  const int markLimit = L - header.uncodedLevels;
  bool restartPending = header.restartOffset > 0;

  ResetModel();
  StartDecoder();

  const int32_t w0 = pw >> L, h0 = ph >> L;
  {
    const Dequantiser dq(header.bandMax[3 * L], header.bandMin[3 * L], header.bandLevels[3 * L]);
    bool ended = false;
    for (int32_t u = 0; u < h0 && !ended; ++u) {
      for (int32_t v = 0; v < w0; ++v) {
        const int32_t s = DecodeSymbol();
        if (s == n + 1) {
          ++paths->approximationEnds;
          ended = true;
          break;
        }
        const int32_t k = alphabet[indexToChar[s]] - 128;
        plane[size_t(u) * pw + v] = dq.Value(k);
        visited[size_t(u) * pw + v] = true;
        UpdateModel(s);
      }
    }
  }

  bool planeEnded = false;
  for (int j = 0; j < L && !planeEnded; ++j) {
    const int32_t wj = w0 << j, hj = h0 << j;
    struct Band {
      int32_t row0, col0, b;
    };
    const Band bands[3] = {
        {0, wj, 3 * (L - j) - 2},   // upper right
        {hj, 0, 3 * (L - j) - 3},   // lower left
        {hj, wj, 3 * (L - j) - 1},  // lower right
    };
    for (const Band& band : bands) {
      if (planeEnded) break;
      const Dequantiser dq(header.bandMax[band.b], header.bandMin[band.b], header.bandLevels[band.b]);
      for (int32_t u = band.row0; u < band.row0 + hj && !planeEnded; ++u) {
        for (int32_t v = band.col0; v < band.col0 + wj; ++v) {
          const size_t at = size_t(u) * pw + v;
          visited[at] = true;
          if (plane[at] == kPendingZero) {
            ++paths->pendingZeros;
            plane[at] = 0;
            continue;
          }
          int32_t s = DecodeSymbol();
          if (s == n + 1) {
            if (restartPending) {
              ++paths->restarts;
              restartPending = false;
              cursor = size_t(header.restartOffset);
              ResetModel();
              StartDecoder();
              s = DecodeSymbol();
              if (s == n + 1) {  // an empty restart stream ends the plane
                ++paths->emptyRestarts;
                planeEnded = true;
                break;
              }
            } else {
              planeEnded = true;
              break;
            }
          }
          const int32_t k = alphabet[indexToChar[s]] - 128;
          UpdateModel(s);
          if (k == kZeroTreeRoot) {
            ++paths->zeroTreeRoots;
            // Descendants at levels j+1 .. markLimit-1: the t-th block is 2^t x 2^t at (2^t u, 2^t v)
            // in plane coordinates, counted from the band's own corner doubled each level.
            for (int t = 1; j + t <= markLimit - 1; ++t) {
              const int32_t size = 1 << t;
              for (int32_t e = 0; e < size; ++e) {
                for (int32_t f = 0; f < size; ++f) {
                  plane[size_t(size * u + e) * pw + size_t(size * v + f)] = kPendingZero;
                }
              }
            }
            plane[at] = 0;
          } else {
            plane[at] = dq.Value(k);
            if (plane[at] == kPendingZero) ++paths->decodedPendingLevels;
          }
        }
      }
    }
  }
  if (planeEnded) {
    ++paths->earlyPlaneEnds;
    for (size_t at = 0; at < plane.size(); ++at) {
      if (!visited[at] && plane[at] == kPendingZero) {
        ++paths->marksClearedAtEnd;
        plane[at] = 0;
      }
    }
  }

  if (p == 0 || p == 1) cursor = size_t(header.nextPlaneOffset);
}

// Region of a rows and b columns at the top left of a plane with row stride pw.
void SynthesizeLevel(std::vector<int16_t>& plane, int32_t pw, int32_t a, int32_t b) {
  const int32_t d = a / 2, e = b / 2;
  std::vector<int16_t> work(size_t(a) * size_t(b), 0);
  auto P = [&](int32_t r, int32_t c) -> int64_t { return plane[size_t(r) * pw + c]; };
  for (int32_t j = 0; j < b; ++j) {
    auto A = [&](int32_t k) { return P(k, j); };
    auto B = [&](int32_t k) { return P(d + k, j); };
    auto Y = [&](int32_t k) -> int16_t& { return work[size_t(k) * b + j]; };
    Y(1) = Low16(FloorShift(B(0) + 2 * A(0) + B(1), 2));
    Y(0) = Low16(FloorShift(2 * A(0) - 7 * B(0) + B(1), 2));
    Y(a - 1) = Low16(FloorShift(B(d - 1) + 2 * A(d - 1), 2));
    Y(a - 2) = Low16(FloorShift(A(d - 1) + A(d - 2), 2) + FloorShift(B(d - 2) + 2 * B(d - 1), 3) - B(d - 1));
    for (int32_t k = 1; k <= d - 2; ++k) {
      Y(2 * k + 1) = Low16(FloorShift(B(k) + 2 * A(k) + B(k + 1), 2));
      Y(2 * k) = Low16(FloorShift(int64_t(Y(2 * k + 1)) + int64_t(Y(2 * k - 1)), 1) - B(k));
    }
  }
  for (int32_t r = 0; r < a; ++r) {
    auto Lo = [&](int32_t k) -> int64_t { return work[size_t(r) * b + k]; };
    auto Hi = [&](int32_t k) -> int64_t { return work[size_t(r) * b + e + k]; };
    auto X = [&](int32_t k) -> int16_t& { return plane[size_t(r) * pw + k]; };
    // Every right-hand side reads only the working buffer or x values already stored, so writing the
    // plane row in place is safe.
    X(1) = Low16(Lo(0) + FloorShift(Hi(0) + Hi(1), 1));
    X(0) = Low16(Lo(0) + FloorShift(Hi(1) - Hi(0), 1) - 3 * Hi(0));
    X(b - 1) = Low16(Lo(e - 1) + FloorShift(Hi(e - 1), 1));
    X(b - 2) = Low16(FloorShift(Hi(e - 2) + 2 * (Lo(e - 2) + Lo(e - 1) - Hi(e - 1)), 2) - Hi(e - 1));
    for (int32_t k = 1; k <= e - 2; ++k) {
      X(2 * k + 1) = Low16(Lo(k) + FloorShift(Hi(k) + Hi(k + 1), 1));
      X(2 * k) = Low16(FloorShift(int64_t(X(2 * k - 1)) + int64_t(X(2 * k + 1)), 1) - 2 * Hi(k));
    }
  }
}

void InterpolateLevel(std::vector<int16_t>& plane, int32_t pw, int32_t a, int32_t b) {
  const int32_t d = a / 2, e = b / 2;
  std::vector<int16_t> work(size_t(a) * size_t(b), 0);
  for (int32_t j = 0; j < b; ++j) {
    auto A = [&](int32_t k) -> int64_t { return plane[size_t(k) * pw + j]; };
    auto Y = [&](int32_t k) -> int16_t& { return work[size_t(k) * b + j]; };
    Y(0) = Low16(FloorShift(A(0), 1));
    Y(1) = Low16(FloorShift(A(0), 1));
    for (int32_t k = 1; k <= d - 2; ++k) {
      Y(2 * k + 1) = Low16(FloorShift(A(k), 1));
      Y(2 * k) = Low16(FloorShift(A(k - 1) + A(k), 2));
    }
    Y(a - 2) = Low16(FloorShift(A(d - 2) + A(d - 1), 2));
    Y(a - 1) = Low16(FloorShift(A(d - 1), 1));
  }
  for (int32_t r = 0; r < a; ++r) {
    auto C = [&](int32_t k) -> int64_t { return work[size_t(r) * b + k]; };
    auto X = [&](int32_t k) -> int16_t& { return plane[size_t(r) * pw + k]; };
    X(0) = Low16(C(0));
    X(1) = Low16(C(0));
    for (int32_t k = 1; k <= e - 2; ++k) {
      X(2 * k + 1) = Low16(C(k));
      X(2 * k) = Low16(FloorShift(C(k - 1) + C(k), 1));
    }
    X(b - 2) = Low16(FloorShift(C(e - 2) + C(e - 1), 1));
    X(b - 1) = Low16(C(e - 1));
  }
}

int32_t Chroma(int32_t coefficient, int32_t sample, ReferenceImage::Paths& paths) {
  if (sample < -256 || sample > 255) ++paths.clampedChroma;
  if (sample < -256) sample = -256;
  if (sample > 255) sample = 255;
  return int32_t(FloorShift(int64_t(coefficient) * sample, 10));
}

}  // namespace

ReferenceImage ReferenceDecode(const uint8_t* image, size_t fileSize) {
  ReferenceImage out;
  Reference ref;
  ref.image = image;
  ref.fileSize = fileSize;
  ref.paths = &out.paths;
  if ((out.refusal = ref.ParseImageHeader())) return out;
  const int planeCount = ref.colourType == 62 ? 3 : 1;
  const int32_t pw = ref.paddedWidth, ph = ref.paddedHeight;
  std::vector<int16_t> planes[3];
  for (int p = 0; p < planeCount; ++p) {
    if ((out.refusal = ref.ParsePlaneAlphabet(p))) return out;
    ref.DecodeCoefficients(p, planes[p]);
    out.coefficients[p] = planes[p];
  }
  out.paddedWidth = pw;
  out.paddedHeight = ph;

  const int L = ref.levels;
  for (int p = 0; p < planeCount; ++p) {
    const int codedLevels = L - ref.planes[p].uncodedLevels;
    int32_t a = ph >> L, b = pw >> L;
    for (int i = 0; i < L; ++i) {
      a *= 2;
      b *= 2;
      if (i < codedLevels) {
        ++out.paths.synthesizedLevels;
        SynthesizeLevel(planes[p], pw, a, b);
      } else {
        ++out.paths.interpolatedLevels;
        InterpolateLevel(planes[p], pw, a, b);
      }
    }
  }

  const int32_t W = ref.width, H = ref.height;
  out.width = W;
  out.height = H;
  out.bytesPerPixel = planeCount == 3 ? 3 : 1;
  const int32_t rowBytes = (out.bytesPerPixel * 8 * W) / 8;
  out.rowPad = (4 - rowBytes % 4) % 4;
  const size_t stride = size_t(rowBytes + out.rowPad);
  out.rows.assign(stride * size_t(H), 0);
  const int32_t offset = ref.planes[0].levelOffset;
  for (int32_t j = 0; j < H; ++j) {
    for (int32_t k = 0; k < W; ++k) {
      const size_t at = size_t(j) * pw + k;
      uint8_t* pixel = &out.rows[size_t(j) * stride + size_t(k) * out.bytesPerPixel];
      const int32_t y = planes[0][at] + offset;
      if (planeCount == 1) {
        pixel[0] = ClampByte(y, out.paths);
        continue;
      }
      const int32_t I = planes[1][at], Q = planes[2][at];
      ReferenceImage::Paths& paths = out.paths;
      const uint8_t red = ClampByte(int64_t(y) + Chroma(979, I, paths) + Chroma(636, Q, paths), paths);
      const uint8_t green = ClampByte(int64_t(y) + Chroma(-279, I, paths) + Chroma(-662, Q, paths), paths);
      const uint8_t blue = ClampByte(int64_t(y) + Chroma(-1133, I, paths) + Chroma(1744, Q, paths), paths);
      if (ref.minor == 3) {
        pixel[0] = red;
        pixel[1] = green;
        pixel[2] = blue;
      } else {
        pixel[0] = blue;
        pixel[1] = green;
        pixel[2] = red;
      }
    }
  }
  return out;
}
