// Arithmetic encoder registers, renormalisation with pending follow bits, and the final flush.
#include "encoder/arith_encoder.h"

namespace quorvane {

namespace {
constexpr int32_t kFirstQuarter = 16384;
constexpr int32_t kHalf = 32768;
constexpr int32_t kThirdQuarter = 49152;
}  // namespace

void ArithEncoder::Start(int32_t charCount) {
  ResetModel(model_, charCount);
  low_ = 0;
  high_ = 65535;
  bitsToFollow_ = 0;
  bytes_.clear();
  bitIndex_ = 0;
}

void ArithEncoder::PutBit(int bit) {
  if (bitIndex_ == 0) bytes_.push_back(0);
  if (bit) bytes_.back() = uint8_t(bytes_.back() | (1u << bitIndex_));
  bitIndex_ = (bitIndex_ + 1) & 7;
}

void ArithEncoder::BitPlusFollow(int bit) {
  PutBit(bit);
  for (; bitsToFollow_ > 0; --bitsToFollow_) PutBit(!bit);
}

void ArithEncoder::EncodeSymbol(int32_t symbol) {
  const int32_t range = high_ - low_ + 1;
  const int32_t total = model_.cumFreq[0];
  high_ = low_ + (range * model_.cumFreq[symbol - 1]) / total - 1;
  low_ = low_ + (range * model_.cumFreq[symbol]) / total;
  for (;;) {
    if (high_ < kHalf) {
      BitPlusFollow(0);
    } else if (low_ >= kHalf) {
      BitPlusFollow(1);
      low_ -= kHalf;
      high_ -= kHalf;
    } else if (low_ >= kFirstQuarter && high_ < kThirdQuarter) {
      ++bitsToFollow_;
      low_ -= kFirstQuarter;
      high_ -= kFirstQuarter;
    } else {
      break;
    }
    low_ = 2 * low_;
    high_ = 2 * high_ + 1;
  }
}

void ArithEncoder::EncodeChar(int32_t ch) {
  const int32_t symbol = model_.charToIndex[ch];
  EncodeSymbol(symbol);
  UpdateModel(model_, symbol);
}

void ArithEncoder::EncodeEnd() { EncodeSymbol(model_.endSymbol); }

void ArithEncoder::Finish() {
  ++bitsToFollow_;
  BitPlusFollow(low_ < kFirstQuarter ? 0 : 1);
}

}  // namespace quorvane
