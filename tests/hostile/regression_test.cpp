// Fuzz regressions: the kept COD files of the decoder and module targets (tests/hostile/regressions),
// decoded in every mode and read by the header parser besides their replay through their target.
// Each must end in a clean success or a clean failure.
#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "tests/hostile/hostile_decode.h"

namespace {

std::vector<std::string> RegressionFiles() {
  std::vector<std::string> paths;
  if (DIR* dir = opendir(HOSTILE_REGRESSIONS_DIR)) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      for (const char* target : {"decode_fuzzer-", "decode_palette_fuzzer-", "module_fuzzer-", "module_palette_fuzzer-"})
        if (name.rfind(target, 0) == 0) paths.push_back(std::string(HOSTILE_REGRESSIONS_DIR) + "/" + name);
    }
    closedir(dir);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(FuzzRegressions, EveryKeptInputEndsCleanly) {
  const std::vector<std::string> paths = RegressionFiles();
  if (paths.empty()) GTEST_SKIP() << "no fuzz regressions kept in " << HOSTILE_REGRESSIONS_DIR;
  for (const std::string& path : paths) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (int mode = 0; mode < 8; ++mode) {
      DecodeHostile(file, {mode & 1, (mode >> 1) & 1, (mode >> 2) & 1});
      if (HasFailure()) FAIL() << path << ", mode " << mode;
    }
  }
}

}  // namespace
