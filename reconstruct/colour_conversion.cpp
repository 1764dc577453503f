// YIQ to 24-bit colour through integer tables: final pixel rows and scaled-down previews.
#include "reconstruct/reconstruct.h"
#include "reconstruct/row_kernels.h"

namespace quorvane {

namespace {

ChromaTables BuildTables() {
  ChromaTables t{};
  for (int s = -256; s < 256; ++s) {
    const int i = s + 256;
    // floor(k * s / 1024): an arithmetic shift of the product.
    t.redFromI[i] = int16_t((979 * s) >> 10);
    t.redFromQ[i] = int16_t((636 * s) >> 10);
    t.greenFromI[i] = int16_t((-279 * s) >> 10);
    t.greenFromQ[i] = int16_t((-662 * s) >> 10);
    t.blueFromI[i] = int16_t((-1133 * s) >> 10);
    t.blueFromQ[i] = int16_t((1744 * s) >> 10);
  }
  return t;
}

// Chrominance samples outside the tables are limited to -256..255 first.
inline int ChromaIndex(int32_t sample) {
  return sample < -256 ? 0 : sample > 255 ? 511 : sample + 256;
}

struct Rgb {
  uint8_t red, green, blue;
};

inline Rgb ConvertPixel(int32_t yOffsetApplied, int32_t i, int32_t q) {
  const ChromaTables& t = YiqTables();
  const int ii = ChromaIndex(i), qi = ChromaIndex(q);
  return {ClampSample(yOffsetApplied + t.redFromI[ii] + t.redFromQ[qi]),
          ClampSample(yOffsetApplied + t.greenFromI[ii] + t.greenFromQ[qi]),
          ClampSample(yOffsetApplied + t.blueFromI[ii] + t.blueFromQ[qi])};
}

void ConvertRows(const DecoderState& d, const int16_t* planeY, const int16_t* planeI, const int16_t* planeQ, uint8_t* out,
                 int redFirst) {
  const ColourConversionKernels& kernels = ColourConversion();
  for (int32_t j = 0; j < d.height; ++j) {
    const int64_t row = int64_t(j) * d.paddedWidth;
    kernels.convertYiq(planeY + row, planeI + row, planeQ + row, d.planes[0].levelOffset, OutputRow(d, out, j),
                       uint32_t(d.width), redFirst ^ (d.reverseColourOrder ? 1 : 0));
  }
}

template <bool kRedFirst>
void PreviewRows(const DecoderState& d, const int16_t* planeY, const int16_t* planeI, const int16_t* planeQ,
                 uint8_t* out, int16_t rows, int16_t cols, int16_t divisor) {
  if (rows <= 0 || cols <= 0) return;
  const int32_t offset = d.planes[0].levelOffset;
  for (int32_t r = 0; r < rows; ++r) {
    const int64_t row = int64_t(r) * d.paddedWidth;
    for (int32_t k = 0; k < cols; ++k) {
      // Division truncating toward zero, in 16 bits: it is not a shift.
      const int32_t y = int16_t(planeY[row + k] / divisor) + offset;
      const int32_t i = int16_t(planeI[row + k] / divisor);
      const int32_t q = int16_t(planeQ[row + k] / divisor);
      const Rgb c = ConvertPixel(y, i, q);
      out[0] = kRedFirst ? c.red : c.blue;
      out[1] = c.green;
      out[2] = kRedFirst ? c.blue : c.red;
      out += 3;
    }
  }
}

}  // namespace

const ChromaTables& YiqTables() {
  static const ChromaTables tables = BuildTables();
  return tables;
}

void ConvertYiqToDib(const DecoderState& d, const int16_t* planeY, const int16_t* planeI, const int16_t* planeQ,
                     uint8_t* pixelRows) {
  ConvertRows(d, planeY, planeI, planeQ, pixelRows, 0);
}

void ConvertYiqToDibV23(const DecoderState& d, const int16_t* planeY, const int16_t* planeI, const int16_t* planeQ,
                        uint8_t* pixelRows) {
  ConvertRows(d, planeY, planeI, planeQ, pixelRows, 1);
}

void PreviewYiq(const DecoderState& d, const int16_t* planeY, const int16_t* planeI, const int16_t* planeQ,
                uint8_t* out, int16_t rows, int16_t cols, int16_t divisor) {
  PreviewRows<false>(d, planeY, planeI, planeQ, out, rows, cols, divisor);
}

void PreviewYiqV23(const DecoderState& d, const int16_t* planeY, const int16_t* planeI, const int16_t* planeQ,
                   uint8_t* out, int16_t rows, int16_t cols, int16_t divisor) {
  PreviewRows<true>(d, planeY, planeI, planeQ, out, rows, cols, divisor);
}

}  // namespace quorvane
