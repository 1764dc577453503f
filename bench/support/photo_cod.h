// Photographs as COD files for the benchmarks: the project's encoder when it is built in, otherwise a
// small stand-in (float 5/3 analysis, uniform band steps, zero trees) that hits a byte target.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BenchPicture {
  int width = 0, height = 0, channels = 0;  // 1 grey, 3 red green blue
  std::vector<uint8_t> pixels;              // top-down rows
};

// Reads a PNG/PPM/BMP picture; false when it cannot be read.
bool LoadBenchPicture(const std::string& path, BenchPicture* picture);

// A version 2.5 COD file of the picture whose size is at most targetBytes and as close to it as the
// stand-in's rate control gets.
std::vector<uint8_t> EncodeStandIn(const BenchPicture& picture, size_t targetBytes);
