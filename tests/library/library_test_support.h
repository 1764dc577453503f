// What the public interface's tests share: the samples, files made from them, and `cod decode`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quorvane/quorvane.h"

std::vector<uint8_t> ReadBytes(const std::string& path);
// Every samples/*.cod, by name.
std::vector<std::string> SampleNames();
std::vector<uint8_t> Sample(const std::string& name);

// `cod decode` of the file to PPM (colour) or PGM (grey), run with `environment` (assignments such as
// QUORVANE_CPU=plain, or ""); the pixel bytes after the PNM header, empty when it fails.
std::vector<uint8_t> CodDecodePixels(const std::vector<uint8_t>& file, const std::string& options, bool grey,
                                     const std::string& environment = "");

// A whole decode through the interface; empty on failure.
std::vector<uint8_t> Decode(const std::vector<uint8_t>& file, qv_format format, int palette = 0, int dither = 1,
                            int scale = 0);

// An allocator that counts and can be told to fail: the n-th allocation (from 0) and every later one
// returns null when failFrom is n (-1: never).
struct CountingAllocator {
  long allocations = 0;
  long live = 0;
  size_t liveBytes = 0;
  size_t peakBytes = 0;  // the most liveBytes reached
  long failFrom = -1;
  qv_allocator Interface();
};

// Every allocation of a decode into RGB fails in turn, from the first after the decoder's own, on
// `threads` threads: each failure must be QV_ERROR_OUT_OF_MEMORY with nothing left but the decoder,
// until there are enough allocations and the decode gives `expected`.
void ExpectEveryAllocationFailureIsClean(const std::vector<uint8_t>& file, int palette, int threads,
                                         const std::vector<uint8_t>& expected, const std::string& name);
