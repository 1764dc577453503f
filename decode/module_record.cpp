// The module's one decoder record and palette flag.
#include "decode/module_record.h"

namespace quorvane {

DecoderState TheDecoder;
int paletteDisplay = 1;

const char* DecodeFailureReason() { return TheDecoder.failureReason; }

}  // namespace quorvane
