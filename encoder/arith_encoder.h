// Adaptive arithmetic encoder: the exact counterpart of codec/arith_decoder, same model, 16-bit
// registers, bits packed least significant first.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/arith_model.h"

namespace quorvane {

class ArithEncoder {
 public:
  // Begins a stream for an alphabet of charCount characters (0 to 255) with a fresh model.
  void Start(int32_t charCount);
  // Codes character ch (0 to n - 1) and counts it in the model.
  void EncodeChar(int32_t ch);
  // Codes the end symbol; the stream is then finished with Finish.
  void EncodeEnd();
  // Writes the bits that pin the final interval; the decoder then reads every coded symbol whatever
  // bits follow the stream.
  void Finish();

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // Bits the stream holds so far, the pending follow bits included.
  int64_t BitsWritten() const { return int64_t(bytes_.size()) * 8 - ((8 - bitIndex_) & 7) + bitsToFollow_; }
  const ArithModel& model() const { return model_; }

 private:
  void EncodeSymbol(int32_t symbol);
  void PutBit(int bit);
  void BitPlusFollow(int bit);

  ArithModel model_{};
  int32_t low_ = 0, high_ = 65535, bitsToFollow_ = 0;
  std::vector<uint8_t> bytes_;
  int bitIndex_ = 0;  // next bit position in the last byte, 0 = least significant
};

}  // namespace quorvane
