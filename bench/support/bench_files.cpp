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

std::vector<BenchFile> LoadBenchFiles(const std::vector<double>& rates) {
  const std::string folder = BenchImageFolder();
  std::vector<BenchFile> files;
  for (const std::string& name : PicturesIn(folder)) {
    Picture picture;
    std::string error;
    if (!ReadPicture(folder + "/" + name + ".png", &picture, &error)) continue;
    for (double rate : rates) {
      BenchFile f;
      char label[64];
      std::snprintf(label, sizeof label, "%s@%.1f", name.c_str(), rate);
      f.name = label;
      f.bitsPerPixel = rate;
      f.original = {picture.width, picture.height, picture.channels, picture.pixels};
      EncodeOptions options;
      options.target = RateTarget::kBytes;
      options.targetBytes = int64_t(std::floor(rate * picture.width * picture.height / 8));
      EncodeResult result;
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
