// Writes the hand-built COD fixtures of the golden test: random coefficient streams over a small
// alphabet whose symbol lists follow the decoder's walk (zero trees included), in several layouts.
// Build: c++ -std=c++17 -I. tests/codec/golden/make_fixtures.cpp build/tests/libtest_support.a
//        build/encoder/libencoder.a build/codec/libcodec.a -o /tmp/make_fixtures
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/support/cod_builder.h"

namespace {

// The decoder's walk over one plane: one symbol per visited position, none for pending zeros.
std::vector<int> WalkSymbols(int pw, int ph, int levels, int uncoded, const std::vector<int>& alphabet,
                             std::mt19937& rng, int stopAfter) {
  std::vector<char> pending(size_t(pw) * ph, 0);
  std::vector<int> symbols;
  int rootChar = -1;
  for (size_t c = 0; c < alphabet.size(); ++c)
    if (alphabet[c] == -127) rootChar = int(c);
  std::geometric_distribution<int> magnitude(0.45);
  auto pick = [&](bool detail, int level) {
    if (detail && rootChar >= 0 && int(rng() % 100) < 18 + 6 * level) return rootChar;
    int m = magnitude(rng) + (detail ? 0 : 3);
    int wanted = (rng() & 1) ? m : -m;
    int best = 0;
    for (size_t c = 0; c < alphabet.size(); ++c)
      if (alphabet[c] != -127 && std::abs(alphabet[c] - wanted) < std::abs(alphabet[best] - wanted)) best = int(c);
    return best;
  };
  const int w0 = pw >> levels, h0 = ph >> levels, markLimit = levels - uncoded;
  for (int i = 0; i < w0 * h0; ++i) symbols.push_back(pick(false, 0));
  for (int j = 0; j < levels; ++j) {
    const int wj = w0 << j, hj = h0 << j;
    const int bands[3][2] = {{0, wj}, {hj, 0}, {hj, wj}};
    for (const auto& band : bands)
      for (int u = band[0]; u < band[0] + hj; ++u)
        for (int v = band[1]; v < band[1] + wj; ++v) {
          if (pending[size_t(u) * pw + v]) continue;
          if (int(symbols.size()) == stopAfter) {
            symbols.push_back(kEnd);
            return symbols;
          }
          const int ch = pick(true, j);
          symbols.push_back(ch);
          if (ch == rootChar)
            for (int t = 1, size = 2; j + t < markLimit; ++t, size *= 2)
              for (int r = 0; r < size; ++r)
                for (int c = 0; c < size; ++c) pending[size_t(u * size + r) * pw + v * size + c] = 1;
        }
  }
  return symbols;
}

struct Fixture {
  const char* name;
  int minor;
  int16_t width, height;
  uint16_t colourType, levels;
  int uncodedChroma;
  int stopAfter;     // end symbol after this many symbols of plane y (-1: none)
  bool restart;      // plane y continues in a restart stream after its end symbol
  int16_t bandScale; // band values; large ones drive the clamps and the 16-bit wrap
};

void Write(const Fixture& f, unsigned seed) {
  std::mt19937 rng(seed);
  CodSpec spec;
  spec.minor = f.minor;
  spec.width = f.width;
  spec.height = f.height;
  spec.colourType = f.colourType;
  spec.levels = f.levels;
  const int s = 1 << f.levels;
  const int pw = (f.width + s - 1) / s * s, ph = (f.height + s - 1) / s * s;
  const int planes = f.colourType == 62 ? 3 : 1;
  for (int p = 0; p < planes; ++p) {
    PlaneSpec& plane = spec.planes[p];
    plane.alphabet = {-127, 0, 1, -1, 2, -2, 3, -3, 5, -5, 8, -8, 13, -13, 21, -21, 40, -40, 90, -90, 127, -128, -126};
    plane.uncodedLevels = int16_t(p == 0 ? 0 : f.uncodedChroma);
    plane.levelOffset = int16_t(p == 0 ? 128 : 0);
    const int bands = 3 * f.levels + 1;
    for (int b = 0; b < bands; ++b) {
      const int weight = (b + 2) * f.bandScale / (p == 0 ? 1 : 2);
      plane.bandMax.push_back(int16_t(weight * 3));
      plane.bandMin.push_back(int16_t(-weight * 3 + 1));
      plane.bandLevels.push_back(int16_t(b % 5 == 4 ? 0 : 7 + b % 3));
    }
    const int stop = p == 0 ? f.stopAfter : -1;
    plane.symbols = WalkSymbols(pw, ph, f.levels, plane.uncodedLevels, plane.alphabet, rng, stop);
    if (p == 0 && f.restart) {
      plane.restart = true;
      plane.restartSymbols = WalkSymbols(pw, ph, f.levels, 0, plane.alphabet, rng, -1);
    }
  }
  const std::vector<uint8_t> file = BuildCod(spec);
  const std::string path = std::string("tests/codec/golden/") + f.name + ".cod";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  std::fwrite(file.data(), 1, file.size(), out);
  std::fclose(out);
  std::printf("%s %zu bytes\n", path.c_str(), file.size());
}

}  // namespace

int main() {
  const Fixture fixtures[] = {
      {"colour25-131x77-l4", 5, 131, 77, 62, 4, 1, -1, false, 4},
      {"colour24-5x9-l2", 4, 5, 9, 62, 2, 0, -1, false, 6},
      {"colour23-64x48-l3", 3, 64, 48, 62, 3, 2, -1, false, 5},
      {"colour25-97x203-l5-restart", 5, 97, 203, 62, 5, 1, 900, true, 3},
      {"colour25-200x120-l3-loud", 5, 200, 120, 62, 3, 0, -1, false, 400},
      {"grey25-101x33-l3-early", 5, 101, 33, 61, 3, 0, 700, false, 4},
      {"grey24-37x21-l0", 4, 37, 21, 61, 0, 0, -1, false, 9},
      {"grey23-256x64-l5", 3, 256, 64, 61, 5, 0, -1, false, 2},
  };
  unsigned seed = 1;
  for (const Fixture& f : fixtures) Write(f, seed++);
}
