// The benchmark set: every test picture at about 0.5 and 1.0 bits per pixel, as COD files made by
// the project's encoder, in memory as the module holds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct BenchPicture {
  int width = 0, height = 0, channels = 0;  // channels 1 grey, 3 red green blue
  std::vector<uint8_t> pixels;              // top-down rows
};

struct BenchFile {
  std::string name;     // picture name and rate, e.g. "astronaut@0.5"
  double bitsPerPixel;  // the rate asked for
  BenchPicture original;
  std::vector<uint8_t> cod;  // the file's bytes
  double psnr;               // of the decoded file against the picture
};

// Folder of the test pictures: $QUORVANE_IMAGES, else the sources' tests/data.
std::string BenchImageFolder();

// Every picture of the folder at each rate: the encoder's largest file of at most rate x pixels / 8
// bytes.
std::vector<BenchFile> LoadBenchFiles(const std::vector<double>& rates);

// The file image as the module holds it: the file's bytes followed by 2048 zero bytes.
std::vector<uint8_t> FileImage(const std::vector<uint8_t>& cod);
