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
// bytes; with generated, also the pictures of other kinds that GeneratedBenchPictures makes.
std::vector<BenchFile> LoadBenchFiles(const std::vector<double>& rates, bool generated = false);

// Pictures unlike the test photographs, made here (nothing copied): a smooth colour gradient, a
// screenshot (flat panels, a title bar, rows of text-like glyphs, thin rules) and a noisy
// photograph (the folder's first colour photograph with Gaussian noise of deviation 12, from a
// fixed seed). Names: gradient, screenshot, noisy-<photograph>.
struct NamedPicture {
  std::string name;
  BenchPicture picture;
};
std::vector<NamedPicture> GeneratedBenchPictures();

// The file image as the module holds it: the file's bytes followed by 2048 zero bytes.
std::vector<uint8_t> FileImage(const std::vector<uint8_t>& cod);
