// Reading pictures for the encoder: a 24-megapixel photograph-sized picture as PNG, JPEG, BMP and
// PPM, a valid 1-bit PNG of 32767 x 32767 grey pixels in 130 KB, and a damaged 33 KB PNG whose
// header claims 16000 x 16000 colour pixels. Each reports its time and, as peak_MB, the most
// memory a process that does only that read holds (measured once, in a fresh process).
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/readers/picture_files.h"
#include "tools/image_io.h"

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    char dir[] = "/tmp/read-bench-XXXXXX";
    if (!mkdtemp(dir)) std::exit(1);
    return std::string(dir);
  }();
  return folder;
}

void Save(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) std::exit(1);
}

// A photograph-like 6000 x 4000 picture: smooth shading with texture.
const Picture& Photograph() {
  static const Picture picture = [] {
    Picture p;
    p.width = 6000, p.height = 4000, p.channels = 3;
    p.pixels.resize(size_t(p.width) * p.height * 3);
    uint32_t state = 1;
    for (size_t n = 0; n < p.pixels.size(); ++n) {
      state = state * 1664525u + 1013904223u;
      const size_t x = n / 3 % size_t(p.width), y = n / 3 / size_t(p.width);
      p.pixels[n] = uint8_t((x / 30 + y / 20 + 40 * (n % 3)) % 200 + (state >> 28));
    }
    return p;
  }();
  return picture;
}

std::string PictureFile(const std::string& extension) {
  const std::string path = Folder() + "/photo." + extension;
  std::string error;
  if (access(path.c_str(), F_OK) != 0 && !WritePicture(path, Photograph(), &error)) std::exit(1);
  return path;
}

std::string JpegPhotograph() {
  const std::string path = Folder() + "/photo.jpg";
  const Picture& p = Photograph();
  if (access(path.c_str(), F_OK) != 0) Save(path, JpegFile(p.width, p.height, 3, p.pixels));
  return path;
}

// side x side 1-bit pixels (grey, or a two-colour palette), the first `rows` rows of them coded.
std::string OneBitPng(const std::string& name, uint32_t side, uint32_t rows, bool palette, size_t padding) {
  const std::string path = Folder() + "/" + name;
  if (access(path.c_str(), F_OK) == 0) return path;
  const std::vector<uint8_t> raw(size_t((side + 7) / 8 + 1) * rows, 0);  // a filter byte and the row
  std::vector<uint8_t> packed(compressBound(uLong(raw.size())));
  uLongf length = uLongf(packed.size());
  compress2(packed.data(), &length, raw.data(), uLong(raw.size()), 9);
  packed.resize(length);
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  for (uint32_t v : {side, side})
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(uint8_t(v >> shift));
  header.insert(header.end(), {1, uint8_t(palette ? 3 : 0), 0, 0, 0});
  AppendPngChunk(&png, "IHDR", header);
  if (palette) AppendPngChunk(&png, "PLTE", {255, 0, 0, 0, 0, 255});
  if (padding) AppendPngChunk(&png, "prVt", std::vector<uint8_t>(padding, 0));
  AppendPngChunk(&png, "IDAT", packed);
  AppendPngChunk(&png, "IEND", {});
  Save(path, png);
  return path;
}

// The peak resident memory of a fresh process (this program, run again) that reads path once, in
// megabytes: its VmHWM, which starts afresh with the program (a fork's maximum would carry the
// parent's pictures).
double PeakOfOneRead(const std::string& path) {
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return -1;
  std::FILE* child = popen(("'" + std::string(self) + "' --read-once '" + path + "'").c_str(), "r");
  if (!child) return -1;
  double kib = -1;
  if (std::fscanf(child, "%lf", &kib) != 1) kib = -1;
  pclose(child);
  return kib / 1024.0;
}

void Read(benchmark::State& state, const std::string& path) {
  bool read = false;
  for (auto _ : state) {
    Picture picture;
    std::string error;
    read = ReadPicture(path, &picture, &error);
    benchmark::DoNotOptimize(picture.pixels.data());
  }
  state.counters["peak_MB"] = PeakOfOneRead(path);
  state.counters["read"] = read ? 1 : 0;
}

void BM_Png24Megapixels(benchmark::State& state) { Read(state, PictureFile("png")); }
void BM_Jpeg24Megapixels(benchmark::State& state) { Read(state, JpegPhotograph()); }
void BM_Bmp24Megapixels(benchmark::State& state) { Read(state, PictureFile("bmp")); }
void BM_Ppm24Megapixels(benchmark::State& state) { Read(state, PictureFile("ppm")); }
void BM_Png1Bit32767Square(benchmark::State& state) {
  Read(state, OneBitPng("valid-1bit.png", 32767, 32767, false, 0));
}
void BM_PngDamagedClaim16000Square(benchmark::State& state) {
  Read(state, OneBitPng("damaged-1bit.png", 16000, 100, true, 33000));
}

BENCHMARK(BM_Png24Megapixels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jpeg24Megapixels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bmp24Megapixels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ppm24Megapixels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png1Bit32767Square)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PngDamagedClaim16000Square)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--read-once") {
    Picture picture;
    std::string error;
    ReadPicture(argv[2], &picture, &error);
    std::FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    while (status && std::fgets(line, sizeof line, status))
      if (std::strncmp(line, "VmHWM:", 6) == 0) std::printf("%s\n", line + 6);
    if (status) std::fclose(status);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::system(("rm -rf '" + Folder() + "'").c_str());
  return 0;
}
