// Native helper of the Windows tests. "fixtures DIR" writes the COD files they decode: textured
// colour and grey images of every version, made symbol by symbol, so that any difference in
// decoding, stretching or palette handling shows. "same-picture A B" tells whether two picture
// files (any format the native tools read) hold the same pixels.
#include <cstdio>
#include <string>

#include "tests/support/cod_builder.h"
#include "tools/image_io.h"

namespace {

// Random symbols over a small alphabet give coefficients in every band, hence a busy picture in
// which a pixel taken from the wrong place differs from its neighbours.
CodSpec TexturedSpec(int minor, uint16_t colourType, int16_t width, int16_t height, uint16_t levels, unsigned seed) {
  CodSpec spec;
  spec.minor = minor;
  spec.colourType = colourType;
  spec.width = width;
  spec.height = height;
  spec.levels = levels;
  const int padded = 1 << levels;
  const int w = (width + padded - 1) / padded * padded, h = (height + padded - 1) / padded * padded;
  unsigned state = seed;
  for (int p = 0; p < (colourType == 62 ? 3 : 1); ++p) {
    PlaneSpec& plane = spec.planes[p];
    plane.alphabet = {-40, -9, -3, -1, 0, 1, 2, 7, 30, -127};
    plane.levelOffset = int16_t(p == 0 ? 128 : 0);
    plane.bandMax.assign(3 * levels + 1, 40);
    plane.bandMin.assign(3 * levels + 1, -40);
    plane.bandLevels.assign(3 * levels + 1, 10);
    plane.bandMax[3 * levels] = 1000;
    for (int i = 0; i < w * h; ++i) {
      state = state * 1103515245u + 12345u;
      plane.symbols.push_back(int((state >> 16) % (i < 16 ? 9 : 10)));
    }
  }
  return spec;
}

bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

int WriteFixtures(const std::string& dir) {
  struct Fixture {
    const char* name;
    CodSpec spec;
  } fixtures[] = {
      {"colour-2.5.cod", TexturedSpec(5, 62, 75, 53, 3, 7)},
      {"colour-2.4.cod", TexturedSpec(4, 62, 40, 30, 2, 11)},
      {"colour-2.3.cod", TexturedSpec(3, 62, 33, 21, 2, 13)},
      {"grey-2.5.cod", TexturedSpec(5, 61, 50, 37, 3, 17)},
  };
  for (const Fixture& f : fixtures) {
    if (!Write(dir + "/" + f.name, BuildCod(f.spec))) {
      std::fprintf(stderr, "windows_test_helper: cannot write %s/%s\n", dir.c_str(), f.name);
      return 1;
    }
  }
  return 0;
}

// Grey and colour pictures of the same grey pixels count as the same; palettes are expanded.
Picture Expanded(const Picture& p) {
  Picture out = p;
  if (!p.palette.empty()) {
    out.channels = 3;
    out.palette.clear();
    out.pixels.clear();
    for (uint8_t index : p.pixels)
      for (int c = 0; c < 3; ++c) out.pixels.push_back(p.palette[3 * index + c]);
  }
  return out;
}

int SamePicture(const std::string& a, const std::string& b) {
  Picture pa, pb;
  std::string error;
  if (!ReadPicture(a, &pa, &error) || !ReadPicture(b, &pb, &error)) {
    std::fprintf(stderr, "windows_test_helper: %s\n", error.c_str());
    return 1;
  }
  pa = Expanded(pa);
  pb = Expanded(pb);
  if (pa.width != pb.width || pa.height != pb.height || pa.channels != pb.channels || pa.pixels != pb.pixels) {
    std::fprintf(stderr, "windows_test_helper: %s and %s differ (%dx%dx%d, %dx%dx%d)\n", a.c_str(), b.c_str(),
                 pa.width, pa.height, pa.channels, pb.width, pb.height, pb.channels);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "fixtures" && argc == 3) return WriteFixtures(argv[2]);
  if (command == "same-picture" && argc == 4) return SamePicture(argv[2], argv[3]);
  std::fprintf(stderr, "usage: windows_test_helper fixtures DIR | same-picture A B\n");
  return 2;
}
