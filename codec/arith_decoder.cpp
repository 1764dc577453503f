// Arithmetic decoder registers and renormalisation; the model lives in arith_model.cpp.
#include "codec/arith_decoder.h"

#include "codec/decoder_state.h"
#include "codec/fast_arith.h"

namespace quorvane {

namespace {
constexpr int32_t kTop = 65535;
constexpr int32_t kFirstQuarter = 16384;
constexpr int32_t kHalf = 32768;
constexpr int32_t kThirdQuarter = 49152;
}  // namespace

int ReadBit(DecoderState& d) {
  if (d.bitsToGo == 0) {
    if (d.cursor < d.readLimit) {
      d.bitBuffer = int16_t(*d.cursor++);
    } else {
      d.bitBuffer = 0;
    }
    d.bitsToGo = 8;
  }
  --d.bitsToGo;
  const int bit = d.bitBuffer & 1;
  d.bitBuffer = int16_t(d.bitBuffer >> 1);
  return bit;
}

void StartDecoder(DecoderState& d) {
  d.codeValue = 0;
  d.bitsToGo = 0;
  for (int i = 0; i < 16; ++i) d.codeValue = 2 * d.codeValue + ReadBit(d);
  d.low = 0;
  d.high = kTop;
}

int32_t DecodeSymbol(DecoderState& d) {
  const ArithModel& m = d.model;
  const int32_t range = d.high - d.low + 1;
  const int32_t total = m.cumFreq[0];
  const int32_t cum = ((d.codeValue - d.low + 1) * total - 1) / range;
  int32_t symbol = 1;
  // The interval always holds the code value, so the search ends at the end symbol at the latest;
  // the bound only guards the model's arrays.
  while (m.cumFreq[symbol] > cum && symbol < m.symbolCount) ++symbol;
  d.high = d.low + (range * m.cumFreq[symbol - 1]) / total - 1;
  d.low = d.low + (range * m.cumFreq[symbol]) / total;
  for (;;) {
    if (d.high < kHalf) {
      // nothing to subtract
    } else if (d.low >= kHalf) {
      d.codeValue -= kHalf;
      d.low -= kHalf;
      d.high -= kHalf;
    } else if (d.low >= kFirstQuarter && d.high < kThirdQuarter) {
      d.codeValue -= kFirstQuarter;
      d.low -= kFirstQuarter;
      d.high -= kFirstQuarter;
    } else {
      break;
    }
    d.low = 2 * d.low;
    d.high = 2 * d.high + 1;
    d.codeValue = 2 * d.codeValue + ReadBit(d);
  }
  return symbol;
}

namespace fast_arith {

namespace {
struct Reciprocals {
  Reciprocal entry[kMaxTotalFrequency + 1];
  Reciprocals() : entry{} {
    for (uint32_t d = 1; d <= uint32_t(kMaxTotalFrequency); ++d) {
      uint32_t bits = 0;
      while ((1u << bits) < d) ++bits;  // ceil(log2 d)
      const uint32_t shift = 29 + bits;
      entry[d] = {uint32_t(((uint64_t(1) << shift) + d - 1) / d), shift};
    }
  }
};
}  // namespace


const Reciprocal* ReciprocalTable() {
  static const Reciprocals table;
  return table.entry;
}

}  // namespace fast_arith

}  // namespace quorvane
