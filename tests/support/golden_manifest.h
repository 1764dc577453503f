// The golden manifest (tests/codec/golden/manifest.txt) as the tests read it: each line names a
// file, the FNV-1a checksum of its bytes, a decode mode and the checksum of the DIB it decodes to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct GoldenEntry {
  std::string path, mode;  // path from the source folder; mode truecolour, palette or palette-nodither
  uint64_t fileChecksum = 0, dibChecksum = 0;
};

inline uint64_t Fnv1a(const uint8_t* bytes, size_t size) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 0x100000001b3ull;
  return h;
}

inline std::vector<GoldenEntry> ReadGoldenManifest(const std::string& manifestPath) {
  std::ifstream in(manifestPath);
  std::vector<GoldenEntry> entries;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    GoldenEntry e;
    std::string fileSum, dibSum;
    fields >> e.path >> fileSum >> e.mode >> dibSum;
    e.fileChecksum = std::stoull(fileSum, nullptr, 16);
    e.dibChecksum = std::stoull(dibSum, nullptr, 16);
    entries.push_back(e);
  }
  return entries;
}
