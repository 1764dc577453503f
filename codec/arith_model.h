// The adaptive, frequency-ordered model of the arithmetic code, shared by its decoder and encoder.
// Symbols are 1 to n + 1 (n + 1 ends a stream); the total frequency is kept at most 4096.
#pragma once

#include "codec/decoder_state.h"

constexpr int32_t kMaxTotalFrequency = 4096;

// Starting state for n = model.charCount characters: every symbol, the end symbol included, counts 1.
void ResetModel(ArithModel& model, int32_t charCount);

// Counts one more occurrence of symbol (1 to n), halving all counts first when the total is at its
// maximum, and moves the symbol in front of the symbols of equal frequency.
void UpdateModel(ArithModel& model, int32_t symbol);
