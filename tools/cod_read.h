// Reading a COD file for the cod commands: its version tag is checked on the first bytes, before
// the rest is read, and a file larger than the format's 32-bit sizes can describe is refused while
// it is read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads path ("-": standard input) whole. False and a one-line error when it cannot be read, does
// not begin as a COD file, or is larger than a COD file can be.
bool ReadCodFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);
