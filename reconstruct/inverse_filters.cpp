// The two inverse filters: 5/3 lifting synthesis of a level, and interpolation of a level without
// detail data. Integer formulas with their exact rounding; stored results wrap to 16 bits.
#include "platform/global_block.h"
#include "reconstruct/reconstruct.h"

namespace {

inline int16_t Wrap(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }

}  // namespace

uint16_t SynthesizeLevel(int16_t* plane, uint32_t a, uint32_t b) {
  const int64_t stride = TheDecoder.paddedWidth;
  int16_t* buffer = static_cast<int16_t*>(AllocGlobalBlock(size_t(a) * b * sizeof(int16_t), true));
  if (!buffer) return 1;
  const uint32_t d = a / 2, e = b / 2;

  // Vertical pass: column j of the region into column j of the buffer (stride b).
  for (uint32_t j = 0; j < b; ++j) {
    const auto A = [&](uint32_t k) -> int32_t { return plane[int64_t(k) * stride + j]; };
    const auto B = [&](uint32_t k) -> int32_t { return plane[int64_t(d + k) * stride + j]; };
    const auto Y = [&](uint32_t k) -> int16_t& { return buffer[size_t(k) * b + j]; };
    Y(1) = Wrap((B(0) + 2 * A(0) + B(1)) >> 2);
    Y(0) = Wrap((2 * A(0) - 7 * B(0) + B(1)) >> 2);
    Y(a - 1) = Wrap((B(d - 1) + 2 * A(d - 1)) >> 2);
    Y(a - 2) = Wrap(((A(d - 1) + A(d - 2)) >> 2) + ((B(d - 2) + 2 * B(d - 1)) >> 3) - B(d - 1));
    for (uint32_t k = 1; k + 2 <= d; ++k) {
      Y(2 * k + 1) = Wrap((B(k) + 2 * A(k) + B(k + 1)) >> 2);
      Y(2 * k) = Wrap(((int32_t(Y(2 * k + 1)) + Y(2 * k - 1)) >> 1) - B(k));
    }
  }

  // Horizontal pass: row r of the buffer into row r of the region.
  for (uint32_t r = 0; r < a; ++r) {
    const int16_t* row = buffer + size_t(r) * b;
    int16_t* x = plane + int64_t(r) * stride;
    const auto L = [&](uint32_t k) -> int32_t { return row[k]; };
    const auto H = [&](uint32_t k) -> int32_t { return row[e + k]; };
    x[1] = Wrap(L(0) + ((H(0) + H(1)) >> 1));
    x[0] = Wrap(L(0) + ((H(1) - H(0)) >> 1) - 3 * H(0));
    x[b - 1] = Wrap(L(e - 1) + (H(e - 1) >> 1));
    x[b - 2] = Wrap(((H(e - 2) + 2 * (L(e - 2) + L(e - 1) - H(e - 1))) >> 2) - H(e - 1));
    for (uint32_t k = 1; k + 2 <= e; ++k) {
      x[2 * k + 1] = Wrap(L(k) + ((H(k) + H(k + 1)) >> 1));
      x[2 * k] = Wrap(((int32_t(x[2 * k - 1]) + x[2 * k + 1]) >> 1) - 2 * H(k));
    }
  }
  FreeGlobalBlock(buffer);
  return 0;
}

uint16_t InterpolateLevel(int16_t* plane, uint32_t a, uint32_t b) {
  const int64_t stride = TheDecoder.paddedWidth;
  int16_t* buffer = static_cast<int16_t*>(AllocGlobalBlock(size_t(a) * b * sizeof(int16_t), true));
  if (!buffer) return 1;
  const uint32_t d = a / 2, e = b / 2;

  // Vertical pass reads only the top d rows; gain 2 is removed here.
  for (uint32_t j = 0; j < b; ++j) {
    const auto A = [&](uint32_t k) -> int32_t { return plane[int64_t(k) * stride + j]; };
    const auto Y = [&](uint32_t k) -> int16_t& { return buffer[size_t(k) * b + j]; };
    Y(0) = Y(1) = Wrap(A(0) >> 1);
    for (uint32_t k = 1; k + 2 <= d; ++k) {
      Y(2 * k + 1) = Wrap(A(k) >> 1);
      Y(2 * k) = Wrap((A(k - 1) + A(k)) >> 2);
    }
    Y(a - 2) = Wrap((A(d - 2) + A(d - 1)) >> 2);
    Y(a - 1) = Wrap(A(d - 1) >> 1);
  }

  // Horizontal pass reads only the left e columns of the buffer.
  for (uint32_t r = 0; r < a; ++r) {
    const int16_t* row = buffer + size_t(r) * b;
    int16_t* x = plane + int64_t(r) * stride;
    const auto C = [&](uint32_t k) -> int32_t { return row[k]; };
    x[0] = x[1] = Wrap(C(0));
    for (uint32_t k = 1; k + 2 <= e; ++k) {
      x[2 * k + 1] = Wrap(C(k));
      x[2 * k] = Wrap((C(k - 1) + C(k)) >> 1);
    }
    x[b - 2] = Wrap((C(e - 2) + C(e - 1)) >> 1);
    x[b - 1] = Wrap(C(e - 1));
  }
  FreeGlobalBlock(buffer);
  return 0;
}
