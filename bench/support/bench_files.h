// The benchmark set: every test picture at about 0.5 and 1.0 bits per pixel, as COD files, plus
// helpers that time a decode the way the module runs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/support/photo_cod.h"

struct BenchFile {
  std::string name;      // picture name and rate, e.g. "astronaut@0.5"
  std::string picture;   // path of the source picture
  double bitsPerPixel;   // the rate asked for
  BenchPicture original;
  std::vector<uint8_t> cod;  // the file's bytes
  std::string encoder;       // "cod encode" or "stand-in"
};

// Folder of the test pictures: $QUORVANE_IMAGES, else the one found when the build was configured.
std::string BenchImageFolder();

// Every picture of the folder at each rate. A file NAME-RATE.cod in $QUORVANE_BENCH_FILES (written
// by scripts/bench with `cod encode`) is used when present; otherwise the stand-in encoder makes it.
std::vector<BenchFile> LoadBenchFiles(const std::vector<double>& rates);

// The file image as the module holds it: the file's bytes followed by 2048 zero bytes.
std::vector<uint8_t> FileImage(const std::vector<uint8_t>& cod);
