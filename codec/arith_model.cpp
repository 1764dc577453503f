// Frequency model updates, exactly as the coder's decoder and encoder both must run them.
#include "codec/arith_model.h"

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

void UpdateModel(ArithModel& m, int32_t symbol) {
  if (m.cumFreq[0] == kMaxTotalFrequency) {
    int32_t total = 0;
    for (int32_t s = m.symbolCount; s >= 0; --s) {
      m.cumFreq[s] = int16_t(total);
      m.freq[s] = int16_t((m.freq[s] + 1) / 2);
      total += m.freq[s];
    }
  }
  int32_t i = symbol;
  while (m.freq[i] == m.freq[i - 1]) --i;
  if (i < symbol) {
    const uint8_t ci = m.indexToChar[i];
    const uint8_t cs = m.indexToChar[symbol];
    m.indexToChar[i] = cs;
    m.indexToChar[symbol] = ci;
    m.charToIndex[ci] = symbol;
    m.charToIndex[cs] = i;
  }
  m.freq[i] = int16_t(m.freq[i] + 1);
  for (int32_t s = i - 1; s >= 0; --s) m.cumFreq[s] = int16_t(m.cumFreq[s] + 1);
}
