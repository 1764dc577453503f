// Making the benchmark's COD files with the encoder.
#include "bench/support/bench_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>

#include "codec/decoder_state.h"
#include "encoder/encoder.h"
#include "tools/image_io.h"

using namespace quorvane;

std::string BenchImageFolder() {
  const char* folder = std::getenv("QUORVANE_IMAGES");
  return folder && *folder ? folder : QUORVANE_IMAGES_DIR;
}

namespace {

std::vector<std::string> PicturesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* item = readdir(dir)) {
      const std::string name = item->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) names.push_back(name.substr(0, name.size() - 4));
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<NamedPicture> GeneratedBenchPictures() {
  std::vector<NamedPicture> out;
  {
    // Smooth in both directions and in colour: almost all of it is in the coarse bands.
    const int w = 640, h = 480;
    BenchPicture g{w, h, 3, std::vector<uint8_t>(size_t(w) * h * 3)};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* px = &g.pixels[(size_t(y) * w + x) * 3];
        const double u = double(x) / (w - 1), v = double(y) / (h - 1);
        px[0] = uint8_t(std::lround(255 * (0.15 + 0.8 * u * (1 - 0.3 * v))));
        px[1] = uint8_t(std::lround(255 * (0.2 + 0.6 * v + 0.15 * std::sin(3.14159 * u))));
        px[2] = uint8_t(std::lround(255 * (0.9 - 0.7 * u * v)));
      }
    out.push_back({"gradient", std::move(g)});
  }
  {
    // A desktop window: flat colours, sharp edges, small high-contrast glyphs.
    const int w = 800, h = 600;
    BenchPicture s{w, h, 3, std::vector<uint8_t>(size_t(w) * h * 3)};
    const auto fill = [&](int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
      for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(w, x1); ++x) {
          uint8_t* px = &s.pixels[(size_t(y) * w + x) * 3];
          px[0] = r, px[1] = g, px[2] = b;
        }
    };
    fill(0, 0, w, h, 236, 236, 236);
    fill(0, 0, w, 28, 46, 84, 150);       // title bar
    fill(0, 28, 180, h, 250, 250, 250);   // side panel
    fill(180, 28, 181, h, 190, 190, 190);
    uint32_t seed = 12345;
    const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int line = 0; line < 40; ++line) {
      const int y = 44 + line * 14;
      const bool panel = line % 9 == 0;
      if (panel) fill(196, y - 3, w - 16, y + 11, 214, 228, 245);
      for (int x = line < 38 ? 196 : 12; x < w - 40;) {
        const int word = 3 + int(next() % 7);
        for (int k = 0; k < word && x < w - 40; ++k, x += 7) {
          // A glyph of 5 x 9 pixels from six random strokes.
          for (int stroke = 0; stroke < 6; ++stroke) {
            const uint32_t r = next();
            const bool vertical = r & 1;
            const int gx = x + int((r >> 1) % 5), gy = y + int((r >> 4) % 9);
            if (vertical) fill(gx, gy, gx + 1, std::min(y + 9, gy + 4), 30, 30, 30);
            else fill(gx, gy, std::min(x + 5, gx + 3), gy + 1, 30, 30, 30);
          }
        }
        x += 6;
      }
    }
    for (int k = 0; k < 12; ++k) fill(16, 48 + 40 * k, 160, 72 + 40 * k, uint8_t(60 + 15 * k), 120, uint8_t(200 - 10 * k));
    out.push_back({"screenshot", std::move(s)});
  }
  const std::string folder = BenchImageFolder();
  for (const std::string& name : PicturesIn(folder)) {
    Picture picture;
    std::string error;
    if (!ReadPicture(folder + "/" + name + ".png", &picture, &error) || picture.channels != 3) continue;
    BenchPicture n{picture.width, picture.height, 3, picture.pixels};
    // Gaussian noise by Box-Muller from a fixed linear congruential sequence.
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    const auto uniform = [&] {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      return (double(seed >> 11) + 0.5) / 9007199254740992.0;
    };
    for (uint8_t& v : n.pixels) {
      const double g = std::sqrt(-2 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
      v = uint8_t(std::clamp<long>(std::lround(v + 12 * g), 0, 255));
    }
    out.push_back({"noisy-" + name, std::move(n)});
    break;
  }
  return out;
}

std::vector<BenchFile> LoadBenchFiles(const std::vector<double>& rates, bool generated) {
  const std::string folder = BenchImageFolder();
  std::vector<NamedPicture> pictures;
  for (const std::string& name : PicturesIn(folder)) {
    Picture picture;
    std::string error;
    if (!ReadPicture(folder + "/" + name + ".png", &picture, &error)) continue;
    pictures.push_back({name, {picture.width, picture.height, picture.channels, picture.pixels}});
  }
  if (generated)
    for (NamedPicture& g : GeneratedBenchPictures()) pictures.push_back(std::move(g));
  std::vector<BenchFile> files;
  for (const NamedPicture& named : pictures) {
    const BenchPicture& picture = named.picture;
    for (double rate : rates) {
      BenchFile f;
      char label[64];
      std::snprintf(label, sizeof label, "%s@%g", named.name.c_str(), rate);
      f.name = label;
      f.bitsPerPixel = rate;
      f.original = picture;
      EncodeOptions options;
      options.target = RateTarget::kBytes;
      options.targetBytes = int64_t(std::floor(rate * picture.width * picture.height / 8));
      EncodeResult result;
      std::string error;
      if (!EncodePicture({picture.width, picture.height, picture.channels, picture.pixels.data()}, options, &result,
                         &error)) {
        std::fprintf(stderr, "%s: %s\n", f.name.c_str(), error.c_str());
        continue;
      }
      f.cod = std::move(result.file);
      f.psnr = result.psnr;
      files.push_back(std::move(f));
    }
  }
  return files;
}

std::vector<uint8_t> FileImage(const std::vector<uint8_t>& cod) {
  std::vector<uint8_t> image = cod;
  image.resize(cod.size() + kFileTrailerBytes, 0);
  return image;
}
