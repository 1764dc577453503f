// The arithmetic decoder of arith_decoder.cpp with the same results bit for bit, in registers: for
// the coefficient decoder's inner loop (the model update it pairs with is UpdateModel, inline).
//
// Where it departs from the plain form, and why it gives the same numbers:
// - The symbol search compares cumFreq[s] * range >= (codeValue - low + 1) * total instead of
//   cumFreq[s] > cum = ((codeValue - low + 1) * total - 1) / range: for integers c > floor((Y - 1) / r)
//   holds exactly when c * r >= Y. With no division in its way the processor runs ahead on its guess
//   of the symbol. cumFreq[n + 1] is 0, so the search stops at the end symbol at the latest.
// - The two divisions by the total frequency are multiplications by a reciprocal m = ceil(2^k / d)
//   with k = 29 + ceil(log2 d): for every numerator below 2^29 (range * cumFreq is at most 2^28)
//   the error m * d - 2^k < d cannot carry the quotient past the next integer. The product is formed
//   as range * (cumFreq * m), below 2^16 * 2^12 * 2^30 and so exact in 64 bits.
// - Renormalisation shifts out all leading bits on which low and high agree and all underflow steps
//   (low 01..., high 10...) after them in one shift; one underflow step is x -> (2x ^ 0x8000) mod
//   2^16 plus the new bit, and m of them flip the top bit once. Both counts come from one count of
//   leading zeros of a word formed from low and high (see Symbol), so one count sits on the chain,
//   and the two shifts and reads become one (at most 16 bits in all: after k agreeing bits, at
//   most 15 - k can underflow).
// - Bits come from a 64-bit window filled a byte at a time, each byte's bits reversed so that the
//   least significant bit of a file byte comes first. Past readLimit the window fills with zeros.
#pragma once

#include <array>
#include <cstdint>

#include "codec/arith_model.h"
#include "codec/decoder_state.h"

namespace quorvane {

namespace fast_arith {

struct Reciprocal {
  uint32_t multiplier;
  uint32_t shift;
};

// Entry d for totals 1 to 4096.
const Reciprocal* ReciprocalTable();
// Each byte with its bit order reversed.
constexpr std::array<uint8_t, 256> ReversedBytes() {
  std::array<uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b)
    for (int i = 0; i < 8; ++i) table[b] = uint8_t(table[b] | (((b >> i) & 1) << (7 - i)));
  return table;
}
inline constexpr std::array<uint8_t, 256> kReversedByte = ReversedBytes();

inline uint32_t DivideByTotal(uint32_t n, const Reciprocal& r) {
  return uint32_t((uint64_t(n) * r.multiplier) >> r.shift);
}

// An empty statement that says `value` is changed: what it was formed from is not looked into.
inline void KeepFactor(uint64_t& value) {
#if defined(__GNUC__)
  __asm__("" : "+r"(value));
#else
  (void)value;
#endif
}

struct Decoder {
  uintptr_t low, high, code;  // below 2^16; register-wide, so no index or product waits for a widening
  uint64_t window;      // next bits at the top, in reading order
  int available;        // bits in window
  uint64_t consumed;    // bits taken since the stream started (the 16 of the start included)
  const uint8_t* next;  // next byte to put into the window
  const uint8_t* limit;
  const uint8_t* start;  // first byte of the stream
  const Reciprocal* reciprocals;
  // The model's total (cumFreq[0]), followed here: it grows by one with every update, so the next
  // symbol's reciprocal is looked up from a register rather than from the count just stored.
  uintptr_t total;
  uint64_t symbols;  // decoded since Begin; off the chain

  void Fill() {
    while (available <= 56) {
      const uint8_t byte = next < limit ? kReversedByte[*next] : 0;
      ++next;  // may run past limit; only compared with it, never read there
      window |= uint64_t(byte) << (56 - available);
      available += 8;
    }
  }
  uint32_t Take(int k) {  // 0 to 16 bits
    if (available < k) Fill();
    const uint32_t bits = uint32_t((window >> 1) >> (63 - k));  // 0 for k = 0
    window <<= k;
    available -= k;
    consumed += uint64_t(k);
    return bits;
  }

  // StartDecoder at the stream that begins at first, with the model as ResetModel left it.
  void Begin(const uint8_t* first, const uint8_t* readLimit, const ArithModel& m) {
    total = uint16_t(m.cumFreq[0]);
    start = next = first;
    limit = readLimit;
    window = 0;
    available = 0;
    consumed = 0;
    reciprocals = ReciprocalTable();
    symbols = 0;
    code = Take(16);
    low = 0;
    high = 65535;
  }

  // DecodeSymbol.
  int32_t Symbol(const ArithModel& m) {
    const uintptr_t range = high - low + 1;
    const uintptr_t target = (code - low + 1) * total;  // below 2^28
    intptr_t s = 1;
    while (uint16_t(m.cumFreq[s]) * range >= target) ++s;
    const Reciprocal& r = reciprocals[total];
    // (range * cumFreq) * multiplier formed as range * (cumFreq * multiplier): the same integer, and
    // the second factor does not wait for range. The empty statements keep the compiler from
    // forming range * cumFreq first, which puts a second multiplication on the chain.
    uint64_t upper = uint64_t(uint16_t(m.cumFreq[s - 1])) * r.multiplier;
    uint64_t lower = uint64_t(uint16_t(m.cumFreq[s])) * r.multiplier;
    KeepFactor(upper);
    KeepFactor(lower);
    high = low + ((range * upper) >> r.shift) - 1;
    low = low + ((range * lower) >> r.shift);
    // Leading bits on which low and high agree (k), then the underflow steps after them (m), in one
    // count: with z = low ^ high and u = low & ~high, z & ~(u << 1) is 0 down to bit k + m and 1
    // there (z is 1 from bit k on, u from bit k + 1 for m bits, and u << 1 clears z's ones but the
    // last). The steps leave low's new top bit 0 and high's 1; code's flips when m > 0, which is
    // bit k + m of u, the top bit of u << shift.
    const uintptr_t underflowBits = low & ~high;
    // Never 0: after a renormalisation range exceeds 2^14 and every count is at least 1 of a total of
    // at most 2^12, so high - low >= 3 and the word keeps low ^ high's top bit.
    const int shift = __builtin_clz(uint32_t((low ^ high) & ~(underflowBits << 1))) - 16;
    const uintptr_t flip = (underflowBits << shift) & 0x8000u;
    low = (low << shift) & 0x7FFFu;
    high = (((high << shift) | ((uintptr_t(1) << shift) - 1)) & 0xFFFFu) | 0x8000u;
    code = (((code << shift) | Take(shift)) ^ flip) & 0xFFFF;
    ++symbols;
    return int32_t(s);
  }

  // UpdateModel(m, symbol), keeping total in step: after a halving it is read back.
  void Update(ArithModel& m, int32_t symbol) {
    const bool halves = total == uintptr_t(kMaxTotalFrequency);
    UpdateModel(m, symbol);
    total = halves ? uint16_t(m.cumFreq[0]) : total + 1;
  }

  // Writes the registers and the bit reader back as the plain decoder would have left them.
  void Store(DecoderState& d) const {
    d.low = int32_t(low);
    d.high = int32_t(high);
    d.codeValue = int32_t(code);
    const uint64_t bytesStarted = (consumed + 7) / 8;
    const uint8_t* cursor = start + bytesStarted;
    const int used = int(consumed % 8);
    d.bitsToGo = int16_t(used ? 8 - used : 0);
    const uint8_t last = used && cursor - 1 < limit ? cursor[-1] : 0;
    d.bitBuffer = int16_t(used ? last >> used : 0);
    // The plain reader stops advancing at readLimit.
    d.cursor = cursor <= limit ? cursor : start < limit ? limit : start;
  }
};

}  // namespace fast_arith

}  // namespace quorvane
