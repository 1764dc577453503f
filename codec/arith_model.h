// The adaptive, frequency-ordered model of the arithmetic code, shared by its decoder and encoder.
// Symbols are 1 to n + 1 (n + 1 ends a stream); the total frequency is kept at most 4096.
#pragma once

#include "codec/decoder_state.h"

namespace quorvane {

constexpr int32_t kMaxTotalFrequency = 4096;

// Starting state for n = model.charCount characters: every symbol, the end symbol included, counts 1.
void ResetModel(ArithModel& model, int32_t charCount);

// Counts one more occurrence of symbol (1 to n), halving all counts first when the total is at its
// maximum, and moves the symbol in front of the symbols of equal frequency.
// Gives symbol i the character of symbol s and s the character of i (nothing when they are equal).
inline void ExchangeSymbols(ArithModel& m, int32_t i, int32_t s) {
  if (i == s) return;
  const uint8_t ci = m.indexToChar[i];
  const uint8_t cs = m.indexToChar[s];
  m.indexToChar[i] = cs;
  m.indexToChar[s] = ci;
  m.charToIndex[ci] = s;
  m.charToIndex[cs] = i;
}

// Inline: it runs once per coefficient.
inline void UpdateModel(ArithModel& m, int32_t symbol) {
  if (m.cumFreq[0] == kMaxTotalFrequency) {
    int32_t total = 0;
    for (int32_t s = m.symbolCount; s >= 0; --s) {
      m.cumFreq[s] = int16_t(total);
      m.freq[s] = int16_t((m.freq[s] + 1) / 2);
      total += m.freq[s];
    }
  }
  int32_t i = symbol;
  const int16_t f = m.freq[symbol];
  while (m.freq[i - 1] == f) --i;
  ExchangeSymbols(m, i, symbol);
  m.freq[i] = int16_t(f + 1);
  for (int32_t s = i - 1; s >= 0; --s) m.cumFreq[s] = int16_t(m.cumFreq[s] + 1);
}

}  // namespace quorvane
