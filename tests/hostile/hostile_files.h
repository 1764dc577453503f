// The hostile files that several suites share: the must-fail table (one row per way a file can be
// refused, with the decoder's reason) and the small valid files that the damage tests cut and flip.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include "tests/hostile/hostile_decode.h"

struct MustFail {
  const char* name;
  int minor;                 // version of the base file
  uint16_t colourType;       // 61 grey, 62 colour
  int16_t width, height;
  uint16_t levels;
  std::function<void(std::vector<uint8_t>&, const FieldOffsets&)> damage;
  const char* reason;
};
std::ostream& operator<<(std::ostream& out, const MustFail& row);

const std::vector<MustFail>& MustFailRows();
std::vector<uint8_t> MustFailFile(const MustFail& row);

// Writes the version tag (8 bytes) over the file's first bytes.
void Tag(std::vector<uint8_t>& file, const char* tag);

struct BaseFile {
  const char* name;
  int minor;
  uint16_t colourType;
  int16_t width, height;
  uint16_t levels;
};
std::ostream& operator<<(std::ostream& out, const BaseFile& row);

// Small files of every version with restart streams, early ends, zero trees and uncoded levels.
const std::vector<BaseFile>& BaseFiles();
std::vector<uint8_t> BaseBytes(const BaseFile& base, unsigned seed = 11);
