// Writes the fuzzers' seed corpus: COD files of every version, colour type, level count and stream
// shape (early ends, restart streams, zero trees, uncoded levels, extra blocks), made symbol by symbol.
// Usage: cod_seeds DIR             the COD seeds
//        cod_seeds --pictures DIR  small PPM/PGM pictures for the encoder to make more seeds from, and
//                                  one picture of each layout the readers take (BMP, PNM, PAM, PNG, JPEG)
#include <cstdio>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "tests/readers/picture_files.h"
#include "tests/support/cod_builder.h"

using namespace quorvane;

namespace {

int16_t Padded(int16_t size, uint16_t levels) {
  const int step = 1 << levels;
  return int16_t((size + step - 1) / step * step);
}

// A plane with varied symbols over an alphabet that includes the zero-tree root (-127).
PlaneSpec VariedPlane(int samples, uint16_t levels, unsigned seed, bool endEarly, bool restart) {
  PlaneSpec plane;
  plane.alphabet = {-60, -9, -2, -1, 0, 1, 3, 11, 50, -127};
  plane.bandMax.assign(3 * levels + 1, 60);
  plane.bandMin.assign(3 * levels + 1, -60);
  plane.bandLevels.assign(3 * levels + 1, 12);
  plane.bandMax[3 * levels] = 900;
  unsigned state = seed;
  const int count = endEarly ? samples / 2 : samples;
  for (int i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    plane.symbols.push_back(int((state >> 16) % 10));
  }
  if (endEarly) plane.symbols.push_back(kEnd);
  if (restart) {
    plane.restart = true;
    for (int i = 0; i < samples / 4; ++i) plane.restartSymbols.push_back(i % 9);
    plane.restartSymbols.push_back(kEnd);
  }
  return plane;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  const bool written = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (out && std::fclose(out) != 0) return false;
  if (!written) std::fprintf(stderr, "cod_seeds: %s: cannot be written\n", path.c_str());
  return written;
}

// One small picture of each layout the readers take, beyond the raw PNM pictures above.
int WriteLayouts(const std::string& dir) {
  const int w = 11, h = 6;
  const size_t n = size_t(w) * h;
  const std::vector<uint32_t> rgb = Samples(3 * n, 255, 1), rgba = Samples(4 * n, 255, 2), bits = Samples(n, 1, 3);
  std::vector<uint32_t> runs(n);
  for (size_t k = 0; k < n; ++k) runs[k] = uint32_t(k / 4 % 5);
  const std::vector<uint8_t> palette = {0, 0, 0, 250, 10, 10, 10, 250, 10, 10, 10, 250, 128, 128, 128};
  std::vector<uint8_t> smooth;
  for (size_t k = 0; k < 4 * n; ++k) smooth.push_back(uint8_t(k * 3 % 200 + 20));
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  BmpLayout bmp;
  bmp.bitCount = 8, bmp.compression = 1, bmp.palette = palette;
  files.push_back({"rle8.bmp", BmpFile(bmp, w, h, runs)});
  bmp.bitCount = 4, bmp.compression = 2;
  files.push_back({"rle4.bmp", BmpFile(bmp, w, h, runs)});
  bmp.bitCount = 1, bmp.compression = 0, bmp.headerSize = 12;
  files.push_back({"os2-1bit.bmp", BmpFile(bmp, w, h, bits)});
  BmpLayout masks;
  masks.bitCount = 32, masks.compression = 3, masks.headerSize = 124;
  masks.masks[0] = 0xFF0000, masks.masks[1] = 0xFF00, masks.masks[2] = 0xFF, masks.masks[3] = 0xFF000000u;
  files.push_back({"bitfields-alpha.bmp", BmpFile(masks, w, h, Samples(n, 0xFFFFFFFFu, 4))});
  files.push_back({"plain.pbm", PnmFile('1', w, h, 1, bits)});
  files.push_back({"plain.pgm", PnmFile('2', w, h, 1000, Samples(n, 1000, 5))});
  files.push_back({"plain.ppm", PnmFile('3', w, h, 255, rgb)});
  files.push_back({"raw.pbm", PnmFile('4', w, h, 1, bits)});
  files.push_back({"alpha.pam", PamFile("RGB_ALPHA", 4, w, h, 255, rgba)});
  files.push_back({"palette-transparent.png", PngFile(3, 4, w, h, runs, palette, {0, 128})});
  files.push_back({"rgba16-interlaced.png", PngFile(6, 16, w, h, Samples(4 * n, 65535, 6), {}, {}, true)});
  files.push_back({"grey.jpg", JpegFile(w, h, 1, std::vector<uint8_t>(smooth.begin(), smooth.begin() + long(n)))});
  files.push_back({"progressive.jpg", JpegFile(w, h, 3, std::vector<uint8_t>(smooth.begin(), smooth.begin() + long(3 * n)), true)});
  files.push_back({"cmyk.jpg", JpegFile(w, h, 4, smooth)});
  for (const auto& file : files)
    if (!WriteFile(dir + "/layout-" + file.first, file.second)) return 1;
  return 0;
}

// Gradients, stripes and noise at odd sizes, colour and grey.
int WritePictures(const std::string& dir) {
  struct Picture {
    int width, height, channels;
  };
  const Picture pictures[] = {{16, 16, 3}, {33, 21, 3}, {64, 48, 3}, {40, 30, 1}, {7, 5, 1}};
  unsigned state = 7;
  int n = 0;
  for (const Picture& p : pictures) {
    const std::string header = std::string(p.channels == 3 ? "P6" : "P5") + "\n" + std::to_string(p.width) + " " +
                               std::to_string(p.height) + "\n255\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    for (int r = 0; r < p.height; ++r)
      for (int c = 0; c < p.width; ++c)
        for (int k = 0; k < p.channels; ++k) {
          state = state * 1103515245u + 12345u;
          const int noise = int((state >> 16) % 32);
          const int value = (n % 2 ? (c / 4 % 2) * 200 : c * 255 / p.width) + k * r + noise;
          bytes.push_back(uint8_t(value > 255 ? 255 : value));
        }
    if (!WriteFile(dir + "/picture-" + std::to_string(++n) + (p.channels == 3 ? ".ppm" : ".pgm"), bytes)) return 1;
  }
  return WriteLayouts(dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--pictures") return WritePictures(argv[2]);
  if (argc != 2) {
    std::fprintf(stderr, "usage: cod_seeds DIR | cod_seeds --pictures DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  struct Shape {
    int16_t width, height;
    uint16_t levels;
  };
  const Shape shapes[] = {{8, 8, 1}, {21, 19, 2}, {5, 4, 0}, {33, 7, 1}, {16, 16, 3}, {40, 24, 3}};
  int written = 0;
  unsigned seed = 1;
  for (int minor : {3, 4, 5}) {
    for (uint16_t colourType : {61, 62}) {
      for (const Shape& shape : shapes) {
        for (int variant = 0; variant < 3; ++variant) {
          CodSpec spec;
          spec.minor = minor;
          spec.colourType = colourType;
          spec.width = shape.width;
          spec.height = shape.height;
          spec.levels = shape.levels;
          const int samples = Padded(shape.width, shape.levels) * Padded(shape.height, shape.levels);
          for (int p = 0; p < 3; ++p) {
            spec.planes[p] = VariedPlane(samples, shape.levels, ++seed, variant == 1, variant == 2 && p == 0);
            spec.planes[p].levelOffset = int16_t(p == 0 ? 128 : 0);
            if (p > 0 && shape.levels > 0) spec.planes[p].uncodedLevels = int16_t(variant);
            if (spec.planes[p].uncodedLevels > shape.levels) spec.planes[p].uncodedLevels = int16_t(shape.levels);
          }
          if (minor == 5 && variant == 2) spec.extra = {1, 2, 3, 4};
          if (variant == 1) {
            spec.gap = {0xAA, 0xBB};
            spec.headerLength = uint16_t(RestartOffsetField(spec) - 8 + (minor == 3 ? 6 : 12) + 6 + 6 * (3 * shape.levels + 1) +
                                         (minor == 5 ? 2 + spec.extra.size() : 0) + spec.gap.size());
          }
          std::vector<uint8_t> file = BuildCod(spec);
          // Every seed must decode, so that the fuzzers start from the paths a real file takes.
          std::vector<uint8_t> image = WithTrailer(file);
          ImageHeader header;
          if (const char* refusal = ParseImageHeader(image.data(), uint32_t(file.size()), &header)) {
            std::fprintf(stderr, "cod_seeds: seed %d refused: %s\n", written + 1, refusal);
            return 1;
          }
          const std::string path = dir + "/seed-" + std::to_string(++written) + ".cod";
          if (!WriteFile(path, file)) return 1;
        }
      }
    }
  }
  return 0;
}
