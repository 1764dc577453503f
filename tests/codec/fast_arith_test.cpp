// The register form of the arithmetic decoder against the plain DecodeSymbol (both with UpdateModel):
// same symbols and the same final decoder state, over streams that reach the model's halving, long
// underflow runs, random bytes and reads past the end of the data.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "decode/module_record.h"
#include "codec/arith_decoder.h"
#include "codec/arith_model.h"
#include "codec/fast_arith.h"
#include "encoder/arith_encoder.h"

using namespace quorvane;

// The decoder record these run on, their own: TheDecoder is the module's alone.
static DecoderState TestState;

namespace {

struct Case {
  const char* name;
  int charCount;
  int symbols;      // characters coded
  double skew;      // geometric parameter of the character distribution
  bool randomBytes;  // decode random bytes instead of an encoded stream
  size_t keepBytes;  // bytes of the stream kept (0: all); the rest reads as zeros
};

std::vector<uint8_t> Stream(const Case& c, std::mt19937& rng) {
  if (c.randomBytes) {
    std::vector<uint8_t> bytes(size_t(c.symbols) / 2 + 8);
    for (uint8_t& b : bytes) b = uint8_t(rng());
    return bytes;
  }
  ArithEncoder encoder;
  encoder.Start(c.charCount);
  std::geometric_distribution<int> pick(c.skew);
  if (c.charCount)
    for (int i = 0; i < c.symbols; ++i) encoder.EncodeChar(pick(rng) % c.charCount);
  encoder.EncodeEnd();
  encoder.Finish();
  std::vector<uint8_t> bytes = encoder.bytes();
  if (c.keepBytes && c.keepBytes < bytes.size()) bytes.resize(c.keepBytes);
  return bytes;
}

TEST(FastArith, SameSymbolsAndStateAsThePlainDecoder) {
  const Case cases[] = {
      {"skewed", 40, 30000, 0.6, false, 0},      {"flat", 255, 20000, 0.02, false, 0},
      {"one char", 1, 12000, 0.5, false, 0},     {"empty alphabet", 0, 500, 0.5, false, 0},
      {"highly skewed", 8, 40000, 0.97, false, 0}, {"random bytes", 60, 20000, 0.3, true, 0},
      {"cut short", 30, 20000, 0.4, false, 300},
  };
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = Stream(c, rng);
    DecoderState& d = TestState;
    // Plain.
    d.cursor = bytes.data();
    d.readLimit = bytes.data() + bytes.size();
    ResetModel(d.model, c.charCount);
    StartDecoder(TestState);
    std::vector<int32_t> plain;
    for (int i = 0; i < c.symbols + 50; ++i) {
      const int32_t s = DecodeSymbol(TestState);
      plain.push_back(s);
      if (s != d.model.endSymbol) UpdateModel(d.model, s);
    }
    const DecoderState after = d;
    // Register form.
    ResetModel(d.model, c.charCount);
    fast_arith::Decoder fast;
    fast.Begin(bytes.data(), bytes.data() + bytes.size(), d.model);
    for (size_t i = 0; i < plain.size(); ++i) {
      const int32_t s = fast.Symbol(d.model);
      ASSERT_EQ(s, plain[i]) << "symbol " << i;
      if (s != d.model.endSymbol) fast.Update(d.model, s);
    }
    d.cursor = nullptr;
    fast.Store(d);
    EXPECT_EQ(d.low, after.low);
    EXPECT_EQ(d.high, after.high);
    EXPECT_EQ(d.codeValue, after.codeValue);
    EXPECT_EQ(d.cursor, after.cursor);
    EXPECT_EQ(d.bitsToGo, after.bitsToGo);
    EXPECT_EQ(d.bitBuffer, after.bitBuffer);
    EXPECT_EQ(0, std::memcmp(d.model.cumFreq, after.model.cumFreq, sizeof d.model.cumFreq));
    EXPECT_EQ(0, std::memcmp(d.model.freq, after.model.freq, sizeof d.model.freq));
    EXPECT_EQ(0, std::memcmp(d.model.indexToChar, after.model.indexToChar, sizeof d.model.indexToChar));
    EXPECT_EQ(0, std::memcmp(d.model.charToIndex, after.model.charToIndex, sizeof d.model.charToIndex));
  }
}

// The reciprocals divide exactly wherever an exact quotient could be missed: at and just below each
// multiple of the divisor, up to the largest numerator the decoder forms (65536 * 4096).
TEST(FastArith, ReciprocalDivisionIsExact) {
  const fast_arith::Reciprocal* table = fast_arith::ReciprocalTable();
  const uint32_t top = 65536u * 4096u;
  for (uint32_t d = 1; d <= 4096; ++d) {
    for (uint32_t q : {1u, 2u, 3u, top / d - 1, top / d}) {
      for (uint32_t n : {q * d - 1, q * d, q * d + d - 1}) {
        if (n > top) continue;
        ASSERT_EQ(fast_arith::DivideByTotal(n, table[d]), n / d) << n << " / " << d;
      }
    }
  }
}

}  // namespace
