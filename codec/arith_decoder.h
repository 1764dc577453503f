// Adaptive arithmetic decoder over the file image: 16-bit registers, bits taken least significant first.
// Its registers live in the DecoderState it is given. Past d.readLimit the reader delivers zero bits.
#pragma once

#include <cstdint>

#include "codec/decoder_state.h"

namespace quorvane {

// Empties the bit reader and fills the code value with the first 16 bits at d.cursor.
void StartDecoder(DecoderState& d);
// The next bit of the file image, 0 or 1.
int ReadBit(DecoderState& d);
// The next symbol number, 1 to n + 1; narrows the interval.
int32_t DecodeSymbol(DecoderState& d);

}  // namespace quorvane
