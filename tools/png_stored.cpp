// PNG for builds without libpng: written with stored (uncompressed) deflate blocks, so it needs no
// zlib; reading PNG is refused with a message that names the formats this build does read.
#include <algorithm>
#include <array>
#include <cstddef>

#include "tools/image_io_backend.h"
#include "tools/picture_readers.h"

namespace {

const std::array<uint32_t, 256>& CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

void PutBig32(std::vector<uint8_t>* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(uint8_t(v >> shift));
}

// One chunk: length, type, data, CRC of type and data.
void PutChunk(std::vector<uint8_t>* out, const char type[4], const std::vector<uint8_t>& data) {
  PutBig32(out, uint32_t(data.size()));
  const size_t crcFrom = out->size();
  out->insert(out->end(), type, type + 4);
  out->insert(out->end(), data.begin(), data.end());
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = crcFrom; i < out->size(); ++i) crc = CrcTable()[(crc ^ (*out)[i]) & 0xFF] ^ (crc >> 8);
  PutBig32(out, crc ^ 0xFFFFFFFFu);
}

// A zlib stream of stored blocks (at most 65535 bytes each) with its Adler-32 check.
std::vector<uint8_t> StoredZlib(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> z = {0x78, 0x01};
  size_t pos = 0;
  do {
    const size_t length = std::min<size_t>(raw.size() - pos, 65535);
    const bool last = pos + length == raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(uint8_t(length));
    z.push_back(uint8_t(length >> 8));
    z.push_back(uint8_t(~length));
    z.push_back(uint8_t(~length >> 8));
    z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + length);
    pos += length;
  } while (pos < raw.size());
  uint32_t a = 1, b = 0;
  for (uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  PutBig32(&z, b << 16 | a);
  return z;
}

}  // namespace

bool DecodePng(InputFile&, Picture*, std::string* error) {
  return Fail(error, "this build reads no PNG files; use BMP, PPM or PGM");
}

bool EncodePng(const Picture& picture, std::vector<uint8_t>* out, std::string* error) {
  const bool indexed = !picture.palette.empty();
  const size_t rowBytes = size_t(picture.width) * picture.channels;
  if (picture.width < 1 || picture.height < 1 || picture.pixels.size() < rowBytes * picture.height)
    return Fail(error, "cannot encode PNG");
  std::vector<uint8_t> header;
  PutBig32(&header, uint32_t(picture.width));
  PutBig32(&header, uint32_t(picture.height));
  header.push_back(8);                                        // bits per sample
  header.push_back(indexed ? 3 : picture.channels == 3 ? 2 : 0);  // palette, RGB or grey
  header.insert(header.end(), {0, 0, 0});                     // deflate, no filter method, no interlace
  std::vector<uint8_t> raw;
  raw.reserve((rowBytes + 1) * picture.height);
  for (int r = 0; r < picture.height; ++r) {
    raw.push_back(0);  // filter type none
    const auto row = picture.pixels.begin() + ptrdiff_t(r * rowBytes);
    raw.insert(raw.end(), row, row + ptrdiff_t(rowBytes));
  }
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out->assign(kSignature, kSignature + 8);
  PutChunk(out, "IHDR", header);
  if (indexed) {
    std::vector<uint8_t> palette(picture.palette.begin(),
                                 picture.palette.begin() + ptrdiff_t(std::min<size_t>(picture.palette.size() / 3, 256) * 3));
    PutChunk(out, "PLTE", palette);
  }
  PutChunk(out, "IDAT", StoredZlib(raw));
  PutChunk(out, "IEND", {});
  return true;
}
