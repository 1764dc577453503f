// One COD file's bytes converted for a migration: what its header says, its exact decode as PNG
// (true colour, or grey for a grey image, as cod decode gives it), and how it went.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/manifest.h"

namespace archive {

struct Conversion {
  std::optional<std::string> version, revision, colour;
  std::optional<long long> width, height, levels;
  std::string status;  // "converted", "truncated" (a cut file: the rest decoded as zeros) or "failed"
  std::string message;
  std::vector<uint8_t> png;  // empty when the conversion failed
};

// The recognition rule of COD files: "ZYN2" at the start, a version digit 3 to 5 at byte 5 and "Z"
// at byte 7; bytes 4 (a separator) and 6 (the revision letter) may be anything.
bool LooksLikeCod(const uint8_t* data, size_t size);

// The revision letter as the manifest gives it: the character when it is printable ASCII, else
// "0x" and two hexadecimal digits.
std::string RevisionText(uint8_t byte);

Conversion ConvertCod(const uint8_t* data, size_t size);

// Copies the header fields, status and message into the entry.
void DescribeIn(const Conversion& conversion, ManifestEntry* entry);

}  // namespace archive
