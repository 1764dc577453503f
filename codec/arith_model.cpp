// Frequency model updates, exactly as the coder's decoder and encoder both must run them.
#include "codec/arith_model.h"

namespace quorvane {

void ResetModel(ArithModel& m, int32_t charCount) {
  const int32_t n = charCount;
  m.charCount = n;
  m.symbolCount = n + 1;
  m.endSymbol = n + 1;
  for (int32_t ch = 0; ch < n; ++ch) {
    m.charToIndex[ch] = ch + 1;
    m.indexToChar[ch + 1] = uint8_t(ch);
  }
  for (int32_t s = 0; s <= n + 1; ++s) {
    m.freq[s] = 1;
    m.cumFreq[s] = int16_t(n + 1 - s);
  }
  m.freq[0] = 0;
}

}  // namespace quorvane
