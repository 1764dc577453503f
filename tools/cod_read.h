// Reading a COD file for the cod commands: its version tag is checked on the first bytes, before
// the rest is read, and a file larger than the format's 32-bit sizes can describe is refused while
// it is read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Reads path ("-": standard input) whole. False and a one-line error when it cannot be read, does
// not begin as a COD file, or is larger than a COD file can be.
bool ReadCodFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// Reads path as ReadCodFile does, but only as far as the caller needs: the first `first` bytes (all
// of a shorter file), then twice as many each time enough(data, size, whole) returns false, until it
// returns true; `whole` says the bytes are the whole file (enough's answer then ends the reading).
// For a file padded far beyond its coded data, which a decode need not read to its end.
bool ReadCodFileAsNeeded(const std::string& path, uint64_t first,
                         const std::function<bool(const uint8_t* data, size_t size, bool whole)>& enough,
                         std::string* error);
