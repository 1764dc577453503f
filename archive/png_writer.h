// The PNG files of a migration: one fixed way of writing them (every row with the Paeth filter, one
// zlib stream at level 6 with the default window and strategy, cut into IDAT chunks of at most
// 1 MiB, no other chunk), so that the same pixels always give the same bytes, and the Python
// package, which writes them the same way, gives the same checksums as cod migrate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace archive {

// rows: height rows of width x channels bytes, packed, top row first; channels 1 (grey) or 3
// (red, green, blue). False with error set when zlib fails (out of memory).
bool EncodePng(int width, int height, int channels, const uint8_t* rows, std::vector<uint8_t>* png,
               std::string* error);

}  // namespace archive
