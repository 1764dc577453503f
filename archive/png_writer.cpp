#include "archive/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace archive {
namespace {

constexpr size_t kMaxChunk = size_t(1) << 20;

void PutBig32(std::vector<uint8_t>* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(uint8_t(v >> shift));
}

void PutChunk(std::vector<uint8_t>* out, const char type[4], const uint8_t* data, size_t length) {
  PutBig32(out, uint32_t(length));
  const size_t from = out->size();
  out->insert(out->end(), type, type + 4);
  out->insert(out->end(), data, data + length);
  PutBig32(out, uint32_t(crc32(0, &(*out)[from], uInt(length + 4))));
}

inline uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return uint8_t(a);
  return uint8_t(pb <= pc ? b : c);
}

}  // namespace

bool EncodePng(int width, int height, int channels, const uint8_t* rows, std::vector<uint8_t>* png,
               std::string* error) {
  const size_t rowBytes = size_t(width) * channels;
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (deflateInit(&z, 6) != Z_OK) {
    *error = "not enough memory to compress the picture";
    return false;
  }
  std::vector<uint8_t> compressed(deflateBound(&z, uLong((rowBytes + 1) * height)) + 64);
  z.next_out = compressed.data();
  z.avail_out = uInt(compressed.size());
  std::vector<uint8_t> filtered(rowBytes + 1);
  filtered[0] = 4;  // Paeth
  bool ok = true;
  for (int r = 0; r < height && ok; ++r) {
    const uint8_t* row = rows + r * rowBytes;
    const uint8_t* up = r ? row - rowBytes : nullptr;
    for (size_t k = 0; k < rowBytes; ++k) {
      const int a = k >= size_t(channels) ? row[k - channels] : 0;
      const int b = up ? up[k] : 0;
      const int c = up && k >= size_t(channels) ? up[k - channels] : 0;
      filtered[k + 1] = uint8_t(row[k] - Paeth(a, b, c));
    }
    z.next_in = filtered.data();
    z.avail_in = uInt(filtered.size());
    ok = deflate(&z, Z_NO_FLUSH) == Z_OK && z.avail_in == 0;
  }
  ok = ok && deflate(&z, Z_FINISH) == Z_STREAM_END;
  const size_t zlibBytes = z.total_out;
  deflateEnd(&z);
  if (!ok) {
    *error = "the picture could not be compressed";
    return false;
  }
  png->clear();
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png->insert(png->end(), kSignature, kSignature + 8);
  std::vector<uint8_t> ihdr;
  PutBig32(&ihdr, uint32_t(width));
  PutBig32(&ihdr, uint32_t(height));
  ihdr.push_back(8);
  ihdr.push_back(channels == 3 ? 2 : 0);
  ihdr.insert(ihdr.end(), {0, 0, 0});
  PutChunk(png, "IHDR", ihdr.data(), ihdr.size());
  for (size_t at = 0; at < zlibBytes; at += kMaxChunk)
    PutChunk(png, "IDAT", compressed.data() + at, std::min(kMaxChunk, zlibBytes - at));
  PutChunk(png, "IEND", nullptr, 0);
  return true;
}

}  // namespace archive
