// Fuzz target: decoding while the bytes arrive. The file (or a prefix of it) is fed to a stream in
// pieces of sizes drawn from the input, with settings drawn from it too, and finished with or
// without QV_STREAM_ACCEPT_TRUNCATED: whatever qv_decode takes from the same bytes, the stream gives
// with the same pixels and truncation flag, and it takes nothing else unless asked to; a fault
// stays with the stream; previews come in level order (grey ones from 0, then colour ones from 0);
// every block comes back.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "quorvane/quorvane.h"

namespace {

struct Counter {
  int64_t live = 0;
};

struct alignas(16) Tag {
  size_t bytes;
};

void* CountedAlloc(void* opaque, size_t bytes) {
  auto* tag = static_cast<Tag*>(std::malloc(bytes + sizeof(Tag)));
  if (!tag) return nullptr;
  tag->bytes = bytes;
  ++static_cast<Counter*>(opaque)->live;
  return tag + 1;
}

void CountedRelease(void* opaque, void* block, size_t bytes) {
  Tag* tag = static_cast<Tag*>(block) - 1;
  FUZZ_CHECK(tag->bytes == bytes);
  --static_cast<Counter*>(opaque)->live;
  std::free(tag);
}

struct Previews {
  int next = 0;      // the level the next preview may have
  int restarts = 0;  // times the levels began again at 0 (the colour ones after grey ones)
};

int OnPreview(void* user, const qv_preview* preview) {
  auto* p = static_cast<Previews*>(user);
  if (preview->level != p->next) {
    FUZZ_CHECK(preview->level == 0 && p->restarts == 0);
    ++p->restarts;
  }
  FUZZ_CHECK(preview->level < preview->levels && preview->width >= 1 && preview->height >= 1);
  p->next = preview->level + 1;
  return 0;
}

struct Decoded {
  qv_status status;
  int truncated;
  std::vector<uint8_t> pixels;
};

qv_decoder* NewDecoder(Counter* counter, uint32_t options, Previews* previews) {
  const qv_allocator allocator = {CountedAlloc, CountedRelease, counter, {}};
  qv_decoder* decoder = qv_decoder_new_with_allocator(&allocator);
  FUZZ_CHECK(decoder != nullptr);
  FUZZ_CHECK(qv_set_limits(decoder, size_t(kFuzzMaxSamples / 3), size_t(64) << 20) == QV_OK);
  FUZZ_CHECK(qv_set_palette(decoder, options & 1, (options >> 1) & 1) == QV_OK);
  FUZZ_CHECK(qv_set_scale(decoder, int((options >> 2) & 3) == 3 ? 1 : 0) == QV_OK);
  if (previews) FUZZ_CHECK(qv_set_progress(decoder, OnPreview, previews) == QV_OK);
  return decoder;
}

Decoded Keep(qv_decoder* decoder, qv_status status, qv_image& image) {
  Decoded d{status, qv_decoder_truncated(decoder), {}};
  if (status == QV_OK) {
    d.pixels.assign(image.pixels, image.pixels + image.stride * image.height);
    qv_image_free(decoder, &image);
  }
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Settings and pieces from the input itself, so that any COD file is a seed.
  uint32_t options = uint32_t(size) * 2654435761u ^ data[size - 1] ^ (uint32_t(data[size / 2]) << 8);
  const qv_format format = (options >> 4) & 1 ? QV_FORMAT_BGRA : QV_FORMAT_RGB;
  const bool accept = (options >> 5) & 1;
  const bool previews = (options >> 6) & 1;
  // Every seventh input is cut, somewhere in its second half.
  const size_t fed = (options >> 7) % 7 == 0 ? size / 2 + (options >> 10) % (size / 2 + 1) : size;

  Counter wholeCounter;
  qv_decoder* whole = NewDecoder(&wholeCounter, options, nullptr);
  qv_image image;
  const Decoded reference = Keep(whole, qv_decode(whole, data, fed, format, &image), image);
  qv_decoder_free(whole);
  FUZZ_CHECK(wholeCounter.live == 0);

  Counter counter;
  Previews seen;
  qv_decoder* decoder = NewDecoder(&counter, options, previews ? &seen : nullptr);
  FUZZ_CHECK(qv_stream_begin(decoder, format) == QV_OK);
  qv_status fault = QV_OK;
  uint32_t draw = options | 1;
  for (size_t at = 0; at < fed;) {
    draw = draw * 1103515245u + 12345u;
    const size_t sizes[4] = {1, 7, 1 + (draw >> 8) % 4096, 65536};
    const size_t piece = std::min(sizes[(draw >> 28) & 3], fed - at);
    const qv_status status = qv_stream_feed(decoder, data + at, piece);
    FUZZ_CHECK(fault == QV_OK || status == fault);  // a fault stays
    if (status != QV_OK) fault = status;
    at += piece;
  }
  const Decoded streamed =
      Keep(decoder, qv_stream_finish(decoder, accept ? QV_STREAM_ACCEPT_TRUNCATED : 0, &image), image);
  // What qv_decode takes, the stream gives alike; what it refuses for want of bytes, the stream
  // gives only when asked to (with the flag, unless the missing bytes could not have mattered: a
  // restart stream past the end that the plane never reached).
  bool agree = fault == QV_OK || streamed.status == fault;
  if (reference.status == QV_OK)
    agree = agree && streamed.status == QV_OK && streamed.truncated == reference.truncated &&
            streamed.pixels == reference.pixels;
  else if (streamed.status == QV_OK)
    agree = agree && accept && reference.status == QV_ERROR_TRUNCATED;
  if (!agree)
    std::fprintf(stderr, "fed %zu of %zu bytes, options %08x: qv_decode %d (flag %d), stream %d (flag %d)\n", fed, size,
                 unsigned(options), reference.status, reference.truncated, streamed.status, streamed.truncated);
  FUZZ_CHECK(agree);
  qv_decoder_free(decoder);
  FUZZ_CHECK(counter.live == 0);
  return 0;
}
