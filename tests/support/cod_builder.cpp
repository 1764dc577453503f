// COD file builder for tests.
#include "tests/support/cod_builder.h"

#include <algorithm>

#include "encoder/arith_encoder.h"

using namespace quorvane;

namespace {

void Put16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  out[at] = uint8_t(v);
  out[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  Put16(out, at, v);
  Put16(out, at + 2, v >> 16);
}
void Append16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

std::vector<uint8_t> CodeStream(int charCount, const std::vector<int>& symbols) {
  ArithEncoder encoder;
  encoder.Start(charCount);
  for (int s : symbols) {
    if (s == kEnd) {
      encoder.EncodeEnd();
    } else {
      encoder.EncodeChar(s);
    }
  }
  encoder.Finish();
  return encoder.bytes();
}

int16_t Band(const std::vector<int16_t>& table, int b, int16_t fallback) {
  return b < int(table.size()) ? table[b] : fallback;
}

}  // namespace

size_t RestartOffsetField(const CodSpec& spec) {
  const size_t offsetBytes = spec.minor == 3 ? 2 : 4;
  return 8 + 14 + 3 * offsetBytes + 4 + 12 * (3 * spec.levels + 1);
}

std::vector<uint8_t> BuildCod(const CodSpec& spec) {
  const bool shortOffsets = spec.minor == 3;
  const size_t offsetBytes = shortOffsets ? 2 : 4;
  const int bands = 3 * spec.levels + 1;
  std::vector<uint8_t> f = {'Z', 'Y', 'N', '2', '.', uint8_t('0' + spec.minor), uint8_t(spec.revision),
                            uint8_t(spec.codingMark)};
  for (const PlaneSpec& p : spec.planes) Append16(f, uint16_t(p.uncodedLevels));
  Append16(f, spec.headerLength);
  Append16(f, uint16_t(spec.width));
  Append16(f, uint16_t(spec.height));
  Append16(f, 0);
  const size_t nextPlaneField = f.size();
  f.resize(f.size() + 3 * offsetBytes, 0);
  Append16(f, spec.colourType);
  Append16(f, spec.levels);
  for (int b = 0; b < bands; ++b)
    for (const PlaneSpec& p : spec.planes) {
      Append16(f, uint16_t(Band(p.bandMax, b, 1)));
      Append16(f, uint16_t(Band(p.bandMin, b, -1)));
    }
  const size_t restartField = f.size();
  f.resize(f.size() + 3 * offsetBytes, 0);
  for (const PlaneSpec& p : spec.planes) Append16(f, uint16_t(p.levelOffset));
  for (int b = 0; b < bands; ++b)
    for (const PlaneSpec& p : spec.planes) Append16(f, uint16_t(Band(p.bandLevels, b, 1)));
  if (spec.minor == 5) {
    Append16(f, uint16_t(spec.extra.size()));
    f.insert(f.end(), spec.extra.begin(), spec.extra.end());
  }
  f.insert(f.end(), spec.gap.begin(), spec.gap.end());

  const int planeCount = spec.colourType == 62 ? 3 : 1;
  for (int p = 0; p < planeCount; ++p) {
    const PlaneSpec& plane = spec.planes[p];
    if (p > 0) {
      const uint32_t here = uint32_t(f.size());
      shortOffsets ? Put16(f, nextPlaneField + (p - 1) * offsetBytes, here)
                   : Put32(f, nextPlaneField + (p - 1) * offsetBytes, here);
    }
    f.push_back(uint8_t(plane.alphabet.size()));
    for (int level : plane.alphabet) f.push_back(uint8_t(level + 128));
    const std::vector<uint8_t> stream = CodeStream(int(plane.alphabet.size()), plane.symbols);
    f.insert(f.end(), stream.begin(), stream.end());
    if (plane.restart) {
      const uint32_t here = uint32_t(f.size());
      shortOffsets ? Put16(f, restartField + p * offsetBytes, here) : Put32(f, restartField + p * offsetBytes, here);
      const std::vector<uint8_t> restart = CodeStream(int(plane.alphabet.size()), plane.restartSymbols);
      f.insert(f.end(), restart.begin(), restart.end());
    }
  }
  return f;
}

CodSpec RandomSymbolSpec(int minor, uint16_t colourType, int16_t width, int16_t height, uint16_t levels,
                         unsigned seed) {
  CodSpec spec;
  spec.minor = minor;
  spec.colourType = colourType;
  spec.width = width;
  spec.height = height;
  spec.levels = levels;
  const int step = 1 << levels;
  const int samples = (width + step - 1) / step * step * ((height + step - 1) / step * step);
  unsigned state = seed;
  for (int p = 0; p < (colourType == 62 ? 3 : 1); ++p) {
    PlaneSpec& plane = spec.planes[p];
    plane.alphabet = {-40, -9, -3, -1, 0, 1, 2, 7, 30, -127};
    plane.levelOffset = int16_t(p == 0 ? 128 : 0);
    plane.bandMax.assign(3 * levels + 1, 40);
    plane.bandMin.assign(3 * levels + 1, -40);
    plane.bandLevels.assign(3 * levels + 1, 10);
    plane.bandMax[3 * levels] = 1000;
    for (int i = 0; i < samples; ++i) {
      state = state * 1103515245u + 12345u;
      // No zero-tree root among the first symbols, which fall in the approximation band.
      plane.symbols.push_back(int((state >> 16) % (i < 16 ? 9 : 10)));
    }
  }
  return spec;
}

std::vector<uint8_t> SymbolFilledCod(int16_t width, int16_t height, uint16_t colourType, uint16_t levels,
                                     size_t maxBytes, unsigned seed) {
  // A small picture's spec gives the alphabet and band tables; its symbols are replaced.
  CodSpec spec = RandomSymbolSpec(5, colourType, 16, 16, 0, seed);
  spec.width = width;
  spec.height = height;
  spec.levels = levels;
  const int planes = colourType == 62 ? 3 : 1;
  const auto build = [&](size_t count) {
    unsigned state = seed;
    for (int p = 0; p < planes; ++p) {
      PlaneSpec& plane = spec.planes[p];
      plane.bandMax.assign(3 * levels + 1, 40);
      plane.bandMin.assign(3 * levels + 1, -40);
      plane.bandLevels.assign(3 * levels + 1, 10);
      plane.bandMax[3 * levels] = 1000;
      plane.symbols.clear();
      for (size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        plane.symbols.push_back(int((state >> 16) % (i < 16 ? 9 : 10)));
      }
    }
    return BuildCod(spec);
  };
  // About 3.3 bits a symbol: aim, then correct from the sizes built.
  size_t count = maxBytes * 2 / planes + 1;
  std::vector<uint8_t> file = build(count);
  for (int round = 0; round < 4 && file.size() > 0; ++round) {
    count = size_t(double(count) * double(maxBytes) / double(file.size()) * 0.999);
    file = build(count);
  }
  while (file.size() > maxBytes && count > 0) file = build(count -= std::max<size_t>(1, count / 1000));
  return file;
}

std::vector<uint8_t> WithTrailer(const std::vector<uint8_t>& file) {
  std::vector<uint8_t> image = file;
  image.resize(file.size() + 2048, 0);
  return image;
}
