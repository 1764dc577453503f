// Arithmetic decoder against its encoder, and the model's documented behaviour.
#include <gtest/gtest.h>

#include <random>

#include "decode/module_record.h"
#include "codec/arith_decoder.h"
#include "codec/arith_model.h"
#include "codec/decoder_state.h"
#include "encoder/arith_encoder.h"

using namespace quorvane;

// The decoder record these run on, their own: TheDecoder is the module's alone.
static DecoderState TestState;

namespace {

void StartAt(const std::vector<uint8_t>& bytes, int charCount) {
  TestState.cursor = bytes.data();
  TestState.readLimit = bytes.data() + bytes.size();
  ResetModel(TestState.model, charCount);
  StartDecoder(TestState);
}

TEST(ArithDecoder, StartDecoderTakesLeastSignificantBitFirst) {
  const struct { uint8_t b0, b1; int32_t code; } cases[] = {{0, 0, 0}, {0xFF, 0xFF, 65535}, {0x01, 0x00, 32768}};
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = {c.b0, c.b1, 0, 0};
    StartAt(bytes, 3);
    EXPECT_EQ(TestState.codeValue, c.code);
    EXPECT_EQ(TestState.cursor, bytes.data() + 2);
  }
}

TEST(ArithDecoder, EmptyAlphabetOnlyHasTheEndSymbol) {
  std::vector<uint8_t> bytes = {0x5A, 0xC3, 0x17, 0x99, 0, 0};
  StartAt(bytes, 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(DecodeSymbol(TestState), 1);
}

TEST(ArithDecoder, ReaderDeliversZeroBitsPastItsLimit) {
  std::vector<uint8_t> bytes = {0xFF};
  TestState.cursor = bytes.data();
  TestState.readLimit = bytes.data() + 1;
  TestState.bitsToGo = 0;
  int ones = 0;
  for (int i = 0; i < 64; ++i) ones += ReadBit(TestState);
  EXPECT_EQ(ones, 8);
  EXPECT_EQ(TestState.cursor, bytes.data() + 1);
}

TEST(ArithModel, FirstHalvingAtUpdate4096MinusN) {
  ArithModel m{};
  const int n = 5;
  ResetModel(m, n);
  for (int update = 1; update < 4096 - n; ++update) {
    UpdateModel(m, 1);
    ASSERT_EQ(m.cumFreq[0], n + 1 + update);
  }
  UpdateModel(m, 1);  // this update halves first, then counts
  EXPECT_LT(m.cumFreq[0], 4096 / 2 + n + 2);
  for (int s = 1; s <= n + 1; ++s) EXPECT_GE(m.freq[s], 1);
}

TEST(ArithModel, EqualFrequencySymbolMovesToTheFront) {
  ArithModel m{};
  ResetModel(m, 4);
  const int ch = m.indexToChar[3];
  UpdateModel(m, 3);
  EXPECT_EQ(m.charToIndex[ch], 1);
  EXPECT_EQ(m.indexToChar[1], ch);
  EXPECT_EQ(m.freq[1], 2);
}

// Random streams over every alphabet size, skewed so that halvings and reorderings happen.
TEST(ArithCoder, RoundTripsRandomStreams) {
  std::mt19937 random(7);
  for (int n : {1, 2, 3, 17, 128, 255}) {
    std::vector<int> chars(20000);
    std::geometric_distribution<int> skew(0.3);
    for (int& ch : chars) ch = std::min(skew(random), n - 1);
    ArithEncoder encoder;
    encoder.Start(n);
    for (int ch : chars) encoder.EncodeChar(ch);
    encoder.EncodeEnd();
    encoder.Finish();
    std::vector<uint8_t> bytes = encoder.bytes();
    bytes.resize(bytes.size() + 2048, 0);
    StartAt(bytes, n);
    for (size_t i = 0; i < chars.size(); ++i) {
      const int32_t s = DecodeSymbol(TestState);
      ASSERT_NE(s, n + 1) << "early end at " << i << " for n " << n;
      ASSERT_EQ(TestState.model.indexToChar[s], chars[i]) << "symbol " << i << " for n " << n;
      UpdateModel(TestState.model, s);
    }
    EXPECT_EQ(DecodeSymbol(TestState), n + 1);
  }
}

// The flush must hold whatever bytes follow the stream, not only zeros.
TEST(ArithCoder, StreamDecodesWhateverFollowsIt) {
  ArithEncoder encoder;
  encoder.Start(3);
  const std::vector<int> chars = {0, 1, 2, 2, 1, 0, 0, 0, 2};
  for (int ch : chars) encoder.EncodeChar(ch);
  encoder.Finish();
  for (uint8_t filler : {0x00, 0xFF, 0xA5}) {
    std::vector<uint8_t> bytes = encoder.bytes();
    bytes.resize(bytes.size() + 16, filler);
    StartAt(bytes, 3);
    for (int ch : chars) {
      const int32_t s = DecodeSymbol(TestState);
      ASSERT_EQ(TestState.model.indexToChar[s], ch);
      UpdateModel(TestState.model, s);
    }
  }
}

}  // namespace
