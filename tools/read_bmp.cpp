// BMP reading: Windows (40 to 124-byte headers) and OS/2 (12, 16 and 64-byte headers); 1, 4 and
// 8-bit palette pictures, uncompressed or RLE4/RLE8; 16, 24 and 32-bit pictures with the standard
// layout or colour masks (BI_BITFIELDS, with an alpha mask when one is given).
#include <algorithm>
#include <cstring>

#include "tools/image_io_backend.h"
#include "tools/picture_readers.h"

namespace {

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Picture bytes an RLE stream may stand for, per stream byte (a run of 255 colour pixels in two
// bytes gives 383).
constexpr uint64_t kRlePlausibleRatio = 1024;

enum Compression : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6 };

// One colour mask: where its bits sit and how many there are.
struct Mask {
  uint32_t bits = 0;
  int shift = 0;
  uint32_t maximum = 0;  // 0: the component is absent
  bool Set(uint32_t m) {
    bits = m;
    if (m == 0) return true;
    shift = 0;
    while (!((m >> shift) & 1)) ++shift;
    const uint64_t field = uint64_t(m) >> shift;
    if (field & (field + 1)) return false;  // the bits of a mask are contiguous
    maximum = uint32_t(field);
    return true;
  }
  uint8_t Of(uint32_t pixel) const { return maximum ? ScaleSample((pixel & bits) >> shift, maximum) : 0; }
};

// Walks an RLE8 or RLE4 stream of a bottom-up picture, calling put(x, row, index) for every pixel it
// sets inside the picture (row 0 at the top). Returns false when the data ends inside a command or
// before the end-of-picture mark (or the last row); runs past a row's end are cut there, as other
// readers do.
template <typename Put>
bool WalkRle(const uint8_t* data, size_t size, int width, int height, bool rle4, Put put) {
  size_t pos = 0;
  int64_t x = 0, y = 0;  // y counts rows from the bottom
  const auto set = [&](uint8_t index) {
    if (x < width && y < height) put(int(x), int(height - 1 - y), index);
    ++x;
  };
  while (y < height) {
    if (size - pos < 2) return false;
    const uint8_t count = data[pos], value = data[pos + 1];
    pos += 2;
    if (count > 0) {
      for (int k = 0; k < count; ++k) set(rle4 ? uint8_t(k % 2 ? value & 15 : value >> 4) : value);
    } else if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      return true;
    } else if (value == 2) {
      if (size - pos < 2) return false;
      x += data[pos];
      y += data[pos + 1];
      pos += 2;
    } else {
      const size_t bytes = rle4 ? (value + 1) / 2 : value;
      const size_t padded = (bytes + 1) & ~size_t(1);
      if (size - pos < padded) return false;
      for (int k = 0; k < value; ++k) set(rle4 ? uint8_t(k % 2 ? data[pos + k / 2] & 15 : data[pos + k / 2] >> 4) : data[pos + k]);
      pos += padded;
    }
  }
  return true;
}

}  // namespace

bool DecodeBmp(InputFile& in, Picture* picture, std::string* error) {
  if (in.Fetch(18) < 18) return Fail(error, "truncated BMP file");
  const uint32_t offBits = Le32(in.data() + 10);
  const uint32_t headerSize = Le32(in.data() + 14);
  static const uint32_t kHeaderSizes[] = {12, 16, 40, 52, 56, 64, 108, 124};
  if (std::find(std::begin(kHeaderSizes), std::end(kHeaderSizes), headerSize) == std::end(kHeaderSizes))
    return Fail(error, "unsupported BMP header of " + std::to_string(headerSize) + " bytes");
  // Room for the masks that follow a 40-byte header, read only when the compression asks for them.
  if (in.Fetch(14 + headerSize + 16) < 14 + headerSize) return Fail(error, "truncated BMP file");
  const uint8_t* h = in.data() + 14;
  const bool os2Core = headerSize == 12;
  int64_t width, rawHeight;
  uint16_t bitCount;
  uint32_t compression = kRgb, coloursUsed = 0;
  if (os2Core) {
    width = Le16(h + 4);
    rawHeight = Le16(h + 6);
    bitCount = Le16(h + 10);
  } else {
    width = int32_t(Le32(h + 4));
    rawHeight = int32_t(Le32(h + 8));
    bitCount = Le16(h + 14);
    if (headerSize >= 40) {
      compression = Le32(h + 16);
      coloursUsed = Le32(h + 32);
    }
  }
  // OS/2 2.x headers give 3 and 4 other meanings (Huffman, RLE24); neither is read.
  if (headerSize == 64 && compression >= kBitfields) compression = 0xFFFFFFFFu;
  const bool palette = bitCount == 1 || bitCount == 4 || bitCount == 8;
  const bool known = (palette && compression == kRgb) || (bitCount == 8 && compression == kRle8) ||
                     (bitCount == 4 && compression == kRle4) || (bitCount == 24 && compression == kRgb) ||
                     ((bitCount == 16 || bitCount == 32) &&
                      (compression == kRgb || compression == kBitfields || compression == kAlphaBitfields));
  if (!known)
    return Fail(error, "unsupported BMP: " + std::to_string(bitCount) + " bits per pixel, compression " +
                           (compression == 0xFFFFFFFFu ? std::string("of OS/2") : std::to_string(compression)));
  const bool rle = compression == kRle8 || compression == kRle4;
  const bool topDown = rawHeight < 0;
  const int64_t height = topDown ? -rawHeight : rawHeight;
  if (width < 1 || height < 1) return Fail(error, "BMP picture has no pixels");
  if (!CheckPictureSides(width, height, error)) return false;
  if (rle && topDown) return Fail(error, "damaged BMP: a compressed picture must be stored bottom-up");

  // Colour masks: in the header from 52 bytes on, else after a 40-byte header.
  size_t headersEnd = 14 + headerSize;
  Mask red, green, blue, alpha;
  if (bitCount == 16 || bitCount == 32) {
    uint32_t masks[4] = {0, 0, 0, 0};
    if (compression == kRgb) {
      if (bitCount == 16) {
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
      } else {
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;  // the fourth byte is unused
      }
    } else {
      const int count = compression == kAlphaBitfields || headerSize >= 56 ? 4 : 3;
      if (headerSize == 40) headersEnd += 4 * size_t(count);
      if (in.size() < headersEnd) return Fail(error, "truncated BMP file");
      for (int k = 0; k < count; ++k) masks[k] = Le32(in.data() + 54 + 4 * k);
    }
    if (!red.Set(masks[0]) || !green.Set(masks[1]) || !blue.Set(masks[2]) || !alpha.Set(masks[3]))
      return Fail(error, "damaged BMP: a colour mask has gaps");
    if (!red.maximum && !green.maximum && !blue.maximum) return Fail(error, "damaged BMP: no colour masks");
  }
  if (offBits < headersEnd) return Fail(error, "damaged BMP: pixel data begins inside its headers");

  // The colour table lies between the headers and the pixels; entries beyond it read as black.
  std::vector<uint8_t> table(256 * 3, 0);
  bool grey = palette;
  if (palette) {
    const size_t entryBytes = os2Core ? 3 : 4;
    size_t entries = size_t(1) << bitCount;
    if (coloursUsed && coloursUsed < entries) entries = coloursUsed;
    entries = std::min<size_t>(entries, (offBits - headersEnd) / entryBytes);
    if (entries == 0) return Fail(error, "damaged BMP: no colour table");
    if (in.Fetch(headersEnd + entries * entryBytes) < headersEnd + entries * entryBytes)
      return Fail(error, "truncated BMP colour table");
    for (size_t i = 0; i < entries; ++i) {
      const uint8_t* e = in.data() + headersEnd + i * entryBytes;
      table[3 * i] = e[2];
      table[3 * i + 1] = e[1];
      table[3 * i + 2] = e[0];
      grey = grey && e[0] == e[1] && e[1] == e[2];
    }
  }

  // The data must be there before the picture is allocated: all of it for uncompressed rows, a
  // stream that reaches its end mark for RLE.
  const uint64_t rowBytes = (uint64_t(width) * bitCount + 31) / 32 * 4;
  const int w = int(width), ht = int(height);
  const int channels = grey ? 1 : 3;
  if (rle) {
    // A command sets at least one pixel per two bytes, beside the row ends.
    const uint64_t most = offBits + 2 * uint64_t(width) * height + 4 * uint64_t(height) + 64;
    in.Fetch(most);
    if (in.size() <= offBits) return Fail(error, "truncated BMP file");
    const uint8_t* data = in.data() + offBits;
    const size_t size = in.size() - offBits;
    const bool rle4 = compression == kRle4;
    if (!WalkRle(data, size, w, ht, rle4, [](int, int, uint8_t) {})) return Fail(error, "truncated BMP file");
    // A run sets at most 255 pixels for two bytes; only skips (line ends, deltas, an early end
    // mark) set fewer. A picture far larger than its stream could fill is a bomb, not a drawing.
    if (uint64_t(w) * ht * channels > std::max<uint64_t>(uint64_t(1) << 20, kRlePlausibleRatio * size))
      return Fail(error, "damaged BMP: its RLE data is far too short for a picture of this size");
    StartPicture(picture, w, ht, channels, false);
    for (int y = 0; y < ht; ++y) {  // pixels the stream skips keep colour 0
      uint8_t* row = &picture->pixels[size_t(y) * w * channels];
      for (int x = 0; x < w; ++x) std::memcpy(row + size_t(x) * channels, &table[0], size_t(channels));
    }
    uint8_t* pixels = picture->pixels.data();
    WalkRle(data, size, w, ht, rle4, [&](int x, int y, uint8_t index) {
      std::memcpy(pixels + (size_t(y) * w + x) * channels, &table[3 * index], size_t(channels));
    });
    return true;
  }
  // A regular file that holds every row is read straight into the picture, row by row; other
  // inputs are read whole first, so that their rows are there before the picture is allocated.
  const uint64_t need = offBits + rowBytes * uint64_t(height);
  const bool direct = in.knownSize() >= need && in.size() < need;
  if (!direct && in.Fetch(need) < need) return Fail(error, "truncated BMP file");

  const bool withAlpha = alpha.maximum != 0;
  StartPicture(picture, w, ht, channels, withAlpha);
  bool anyOpaque = false;
  // File row k is picture row r.
  const auto row = [&](size_t k, const uint8_t* src) {
    const size_t r = topDown ? k : size_t(ht) - 1 - k;
    uint8_t* dst = &picture->pixels[r * w * channels];
    uint8_t* opacity = withAlpha ? &picture->alpha[r * w] : nullptr;
    for (int x = 0; x < w; ++x) {
      if (palette) {
        const int index = bitCount == 8 ? src[x] : bitCount == 4 ? (src[x / 2] >> (x % 2 ? 0 : 4)) & 15 : (src[x / 8] >> (7 - x % 8)) & 1;
        std::memcpy(dst + size_t(x) * channels, &table[3 * index], size_t(channels));
      } else if (bitCount == 24) {
        dst[3 * x] = src[3 * x + 2];
        dst[3 * x + 1] = src[3 * x + 1];
        dst[3 * x + 2] = src[3 * x];
      } else {
        const uint32_t v = bitCount == 16 ? Le16(src + 2 * x) : Le32(src + 4 * x);
        dst[3 * x] = red.Of(v);
        dst[3 * x + 1] = green.Of(v);
        dst[3 * x + 2] = blue.Of(v);
        if (opacity) {
          opacity[x] = alpha.Of(v);
          anyOpaque = anyOpaque || opacity[x] != 0;
        }
      }
    }
    return true;
  };
  if (direct) {
    if (!in.Stream(offBits, size_t(rowBytes), size_t(ht), row)) {
      *picture = Picture();
      return Fail(error, "truncated BMP file");
    }
  } else {
    for (size_t k = 0; k < size_t(ht); ++k) row(k, in.data() + offBits + rowBytes * k);
  }
  // Many writers give an alpha mask and leave every alpha sample 0: such a picture is opaque.
  if (withAlpha && !anyOpaque) picture->alpha.clear();
  return true;
}
