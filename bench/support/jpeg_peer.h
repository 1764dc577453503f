// libjpeg-turbo as the benchmarks' peer: a JPEG of a picture at a size, and libjpeg's own palette decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bench/support/bench_files.h"

// The JPEG (4:2:0, grey for grey pictures) at the highest quality whose size does not exceed target;
// the quality into *qualityOut when given (0 when none fits).
std::vector<uint8_t> JpegAtMost(const BenchPicture& p, size_t target, int* qualityOut = nullptr);

// libjpeg's palette decode, the peer of ours: two-pass quantizer, Floyd-Steinberg, 256 colours.
// False when the JPEG cannot be decoded.
bool JpegPaletteDecode(const std::vector<uint8_t>& jpeg);
