// The module's process-wide decoder record and palette flag, as the module's design has them: one
// decode at a time, on the browser's thread. The module passes TheDecoder to every call; the public
// library never touches these, each of its decoder objects has a record of its own.
#pragma once

#include <cstdint>

#include "codec/decoder_state.h"

namespace quorvane {

extern DecoderState TheDecoder;

// Nonzero while decoded images must be 256-colour palette images painted with a palette.
// Set when the module is loaded; cleared for good on a display of more than 12 bits per pixel.
extern int paletteDisplay;

// Why TheDecoder's last decode failed, or null.
const char* DecodeFailureReason();

}  // namespace quorvane
