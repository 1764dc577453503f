// Fuzz target: the public C interface. Prefixes of the file go to qv_get_info; the file is decoded
// with limits, a palette, a scale, a format and a stride from the input, through a counting
// allocator, with progress callbacks that sometimes stop; a finished progressive decode must equal
// the plain one, and every block must come back.
// Input: 8 option bytes, then the file.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "quorvane/quorvane.h"

namespace {

// Counts what the library takes and checks that each block comes back with the size it was given.
struct Counter {
  int64_t live = 0;
  int64_t bytes = 0;
  int64_t peak = 0;  // the most bytes out at once
  int64_t failAt = -1;  // the allocation number that returns null; -1: none
  int64_t calls = 0;
};

struct alignas(16) Tag {
  size_t bytes;
};

void* CountedAlloc(void* opaque, size_t bytes) {
  auto* c = static_cast<Counter*>(opaque);
  if (c->calls++ == c->failAt) return nullptr;
  auto* tag = static_cast<Tag*>(std::malloc(bytes + sizeof(Tag)));
  if (!tag) return nullptr;
  tag->bytes = bytes;
  ++c->live;
  c->bytes += int64_t(bytes);
  c->peak = std::max(c->peak, c->bytes);
  return tag + 1;
}

void CountedRelease(void* opaque, void* block, size_t bytes) {
  auto* c = static_cast<Counter*>(opaque);
  Tag* tag = static_cast<Tag*>(block) - 1;
  FUZZ_CHECK(tag->bytes == bytes);
  --c->live;
  c->bytes -= int64_t(bytes);
  std::free(tag);
}

struct Progress {
  int calls = 0;
  int stopAt = -1;  // the call that asks to stop; -1: never
  int lastLevel = -1;
  unsigned checksum = 0;
};

int OnPreview(void* user, const qv_preview* preview) {
  auto* p = static_cast<Progress*>(user);
  FUZZ_CHECK(preview->level == p->lastLevel + 1 && preview->level < preview->levels);
  p->lastLevel = preview->level;
  FUZZ_CHECK(preview->width >= 1 && preview->height >= 1 && preview->stride >= preview->width);
  // Every byte of the preview is readable.
  for (unsigned long r = 0; r < preview->height; ++r)
    for (size_t k = 0; k < preview->stride; ++k) p->checksum += preview->pixels[r * preview->stride + k];
  return p->calls++ == p->stopAt;
}

size_t PixelBytes(qv_format format) {
  return format == QV_FORMAT_RGBA || format == QV_FORMAT_BGRA ? 4 : format == QV_FORMAT_RGB || format == QV_FORMAT_BGR ? 3 : 1;
}

void CheckInfoOnPrefixes(const uint8_t* file, size_t size, const uint8_t* options) {
  qv_info whole;
  const qv_status wholeStatus = qv_get_info(file, size, &whole);
  FUZZ_CHECK(wholeStatus == QV_OK ? whole.complete == 1 && whole.reason == nullptr
                                  : whole.complete == 0 && whole.reason != nullptr);
  // Prefixes of lengths from the input: a prefix says no more than the whole file, and agrees with it.
  for (int n = 0; n < 4; ++n) {
    const size_t length = size ? (options[n] * 0x9E37u + n * 131u) % (size + 1) : 0;
    std::vector<uint8_t> prefix(file, file + length);  // exactly the prefix, so reads past it are seen
    qv_info info;
    const qv_status status = qv_get_info(prefix.data(), length, &info);
    FUZZ_CHECK(status >= QV_OK && status <= QV_ERROR_STOPPED);
    if (status == QV_OK) FUZZ_CHECK(wholeStatus == QV_OK);
    if (info.known) {
      FUZZ_CHECK(whole.known && info.width == whole.width && info.height == whole.height);
      FUZZ_CHECK(info.colour == whole.colour && info.levels == whole.levels);
      FUZZ_CHECK(info.padded_width == whole.padded_width && info.padded_height == whole.padded_height);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const uint8_t* options = data;
  const uint8_t* file = data + 8;
  const size_t fileSize = size - 8;
  CheckInfoOnPrefixes(file, fileSize, options);

  Counter counter;
  if (options[4] & 0x80) counter.failAt = options[5] % 16;
  const qv_allocator allocator = {CountedAlloc, CountedRelease, &counter, {}};
  qv_decoder* decoder = qv_decoder_new_with_allocator(&allocator);
  if (!decoder) {
    FUZZ_CHECK(counter.live == 0);
    return 0;
  }
  const int64_t record = counter.bytes;
  // Limits low enough for a fuzz run; sometimes far lower, so that the limit paths come up.
  const size_t maxPixels = (options[0] & 1) ? size_t(1 + options[1]) * 64 : size_t(kFuzzMaxSamples / 3);
  const size_t maxMemory = (options[0] & 2) ? size_t(1 + options[2]) * 4096 : size_t(64) << 20;
  FUZZ_CHECK(qv_set_limits(decoder, maxPixels, maxMemory) == QV_OK);
  FUZZ_CHECK(qv_set_palette(decoder, (options[0] >> 2) & 1, (options[0] >> 3) & 1) == QV_OK);
  // Shifts from -1 to 11: the ends are refused and leave the shift as it was.
  const int shift = int(options[3] % 13) - 1;
  FUZZ_CHECK(qv_set_scale(decoder, shift) == (shift >= 0 && shift <= 10 ? QV_OK : QV_ERROR_INVALID_ARGUMENT));
  const qv_format format = qv_format(options[4] % 6);
  Progress progress;
  const bool progressive = options[0] & 0x10;
  if (progressive) {
    progress.stopAt = (options[0] & 0x20) ? options[5] % 8 : -1;
    qv_set_progress(decoder, OnPreview, &progress);
  }

  unsigned long width = 0, height = 0;
  const qv_status sized = qv_output_size(decoder, file, fileSize, &width, &height);
  if (sized == QV_OK) {
    const size_t stride = width * PixelBytes(format) + options[6] % 8;
    // A picture beyond the fuzz run's means gets a buffer too small for it, which must be refused.
    const bool fits = uint64_t(width) * height <= uint64_t(kFuzzMaxSamples);
    const size_t outSize = fits ? stride * (height - 1) + width * PixelBytes(format) : 1;
    ExactBuffer out(outSize);
    uint8_t palette[768];
    const qv_status status = qv_decode_into(decoder, file, fileSize, format, out.data, stride, outSize, palette);
    FUZZ_CHECK(status >= QV_OK && status <= QV_ERROR_STOPPED);
    // The memory limit is a hard cap (a limit below the decoder's own record lets nothing more through).
    FUZZ_CHECK(counter.peak <= std::max(int64_t(maxMemory), record));
    if (!fits) FUZZ_CHECK(status != QV_OK);
    if (status == QV_OK) {
      FUZZ_CHECK(qv_decoder_message(decoder) == nullptr);
      FUZZ_CHECK(progress.stopAt < 0 || progress.calls <= progress.stopAt);
      if (progressive) {
        // The same decode without previews gives the same picture.
        qv_set_progress(decoder, nullptr, nullptr);
        qv_image image;
        const qv_status plain = qv_decode(decoder, file, fileSize, format, &image);
        if (plain == QV_OK) {
          FUZZ_CHECK(image.width == width && image.height == height);
          for (unsigned long r = 0; r < height; ++r)
            FUZZ_CHECK(std::memcmp(image.pixels + r * image.stride, out.data + r * stride, image.stride) == 0);
          qv_image_free(decoder, &image);
          FUZZ_CHECK(image.pixels == nullptr);
        } else {
          // Only the allocator may tell the two apart.
          FUZZ_CHECK(plain == QV_ERROR_OUT_OF_MEMORY || plain == QV_ERROR_LIMIT);
          FUZZ_CHECK(image.pixels == nullptr);
        }
      }
    } else {
      const char* message = qv_decoder_message(decoder);
      FUZZ_CHECK(message != nullptr && *message && std::strchr(message, '\n') == nullptr);
      if (status == QV_ERROR_STOPPED) FUZZ_CHECK(progressive && progress.stopAt >= 0);
      // The header was read: only the caller's arguments, the limits, memory or a stop remain.
      FUZZ_CHECK(status == QV_ERROR_INVALID_ARGUMENT || status == QV_ERROR_LIMIT ||
                 status == QV_ERROR_OUT_OF_MEMORY || status == QV_ERROR_STOPPED);
    }
  } else {
    FUZZ_CHECK(sized >= QV_ERROR_INVALID_ARGUMENT && sized <= QV_ERROR_LIMIT);
  }
  qv_decoder_free(decoder);
  FUZZ_CHECK(counter.live == 0 && counter.bytes == 0);
  return 0;
}
