// Synthetic pictures for the encoder tests: smooth shading, edges and fine texture, deterministic.
#pragma once

#include <cstdint>
#include <vector>

// width x height pixels of channels (1 or 3) bytes, top-down rows; seed varies the texture.
std::vector<uint8_t> TestPicture(int width, int height, int channels, uint32_t seed = 1);
