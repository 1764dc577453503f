// Adaptive arithmetic decoder over the file image: 16-bit registers, bits taken least significant first.
// Its state lives in TheDecoder. Past TheDecoder.readLimit the reader delivers zero bits.
#pragma once

#include <cstdint>

// Empties the bit reader and fills the code value with the first 16 bits at TheDecoder.cursor.
void StartDecoder();
// The next bit of the file image, 0 or 1.
int ReadBit();
// The next symbol number, 1 to n + 1; narrows the interval.
int32_t DecodeSymbol();
