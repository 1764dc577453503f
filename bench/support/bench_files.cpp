// Finding or making the benchmark's COD files.
#include "bench/support/bench_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>

#include "codec/decoder_state.h"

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

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::vector<BenchFile> LoadBenchFiles(const std::vector<double>& rates) {
  const std::string folder = BenchImageFolder();
  const char* made = std::getenv("QUORVANE_BENCH_FILES");
  std::vector<BenchFile> files;
  for (const std::string& name : PicturesIn(folder)) {
    BenchPicture picture;
    if (!LoadBenchPicture(folder + "/" + name + ".png", &picture)) continue;
    for (double rate : rates) {
      BenchFile f;
      char label[64];
      std::snprintf(label, sizeof label, "%s@%.1f", name.c_str(), rate);
      f.name = label;
      f.picture = folder + "/" + name + ".png";
      f.bitsPerPixel = rate;
      f.original = picture;
      if (made && *made) {
        std::snprintf(label, sizeof label, "/%s-%.1f.cod", name.c_str(), rate);
        f.cod = ReadAll(made + std::string(label));
        f.encoder = "cod encode";
      }
      if (f.cod.empty()) {
        const size_t target = size_t(std::floor(rate * picture.width * picture.height / 8));
        f.cod = EncodeStandIn(picture, target);
        f.encoder = "stand-in";
      }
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
