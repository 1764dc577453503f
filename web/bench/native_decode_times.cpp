// Native decode times of COD files through the public interface, measured as the WebAssembly
// benchmark (compare.mjs, timing.js) measures its builds: qv_decode_into to RGBA rows into a buffer
// made once, in batches of about 10 ms, the fastest of 25 batches' times per decode.
// Usage: quorvane_decode_times [--palette] FILE...   prints "FILE MICROSECONDS" per file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "quorvane/quorvane.h"

namespace {

double FastestMicroseconds(qv_decoder* decoder, const std::vector<unsigned char>& file, std::vector<unsigned char>& out,
                          unsigned long width) {
  using Clock = std::chrono::steady_clock;
  const auto once = [&] {
    return qv_decode_into(decoder, file.data(), file.size(), QV_FORMAT_RGBA, out.data(), width * 4, out.size(), nullptr);
  };
  for (int i = 0; i < 3; ++i) once();
  const auto start = Clock::now();
  once();
  const double single = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  const int batch = std::max(1, int(20000.0 / std::max(single, 1.0)));  // about 20 ms a batch
  std::vector<double> times;
  for (int r = 0; r < 25; ++r) {
    const auto begin = Clock::now();
    for (int i = 0; i < batch; ++i) once();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count() / batch);
  }
  return *std::min_element(times.begin(), times.end());
}

}  // namespace

int main(int argc, char** argv) {
  bool palette = false;
  int status = 0;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--palette") == 0) {
      palette = true;
      continue;
    }
    std::ifstream in(argv[a], std::ios::binary);
    const bool opened = bool(in);
    std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    qv_decoder* decoder = qv_decoder_new();
    qv_set_palette(decoder, palette ? 1 : 0, 1);
    unsigned long width = 0, height = 0;
    if (!opened || qv_output_size(decoder, file.data(), file.size(), &width, &height) != QV_OK) {
      std::fprintf(stderr, "quorvane_decode_times: %s: cannot decode\n", argv[a]);
      status = 1;
    } else {
      std::vector<unsigned char> out(size_t(width) * height * 4);
      std::printf("%s %.1f\n", argv[a], FastestMicroseconds(decoder, file, out, width));
    }
    qv_decoder_free(decoder);
  }
  return status;
}
