// What the WebAssembly module adds to the public interface for its JavaScript side: a decoder whose
// blocks are counted (so tests can see that a decode leaves nothing allocated), previews handed to an
// imported function, and the heap's own allocation for the buffers JavaScript fills and reads.
#include <cstddef>
#include <cstdlib>
#include <malloc.h>

#include "quorvane/quorvane.h"

extern "C" {

// Imported from the page: one preview (rows top-down, `stride` bytes apart, in the module's memory
// for the length of the call). Nonzero stops the decode.
int qvw_on_preview(int level, int levels, unsigned long width, unsigned long height, int format,
                   const unsigned char* pixels, size_t stride);

}

namespace {

size_t liveBytes = 0;
qv_image decoded;  // the picture of the last qvw_decode_rgba, until qvw_release_image

void* CountedAlloc(void*, size_t bytes) {
  void* block = std::malloc(bytes);
  if (block) liveBytes += bytes;
  return block;
}

void CountedRelease(void*, void* block, size_t bytes) {
  std::free(block);
  liveBytes -= bytes;
}

int RelayPreview(void*, const qv_preview* p) {
  return qvw_on_preview(p->level, p->levels, p->width, p->height, int(p->format), p->pixels, p->stride);
}

}  // namespace

extern "C" {

__attribute__((used)) qv_decoder* qvw_decoder_new(void) {
  const qv_allocator counted = {CountedAlloc, CountedRelease, nullptr, {}};
  return qv_decoder_new_with_allocator(&counted);
}

// Previews on (1) or off (0) for this decoder.
__attribute__((used)) void qvw_set_previews(qv_decoder* decoder, int on) {
  qv_set_progress(decoder, on ? RelayPreview : nullptr, nullptr);
}

// Bytes the library holds through its allocator: 0 once every decoder is freed.
__attribute__((used)) size_t qvw_live_bytes(void) { return liveBytes; }

// Bytes in use in the module's whole heap, whoever allocated them.
__attribute__((used)) size_t qvw_heap_in_use(void) { return size_t(mallinfo().uordblks); }

// A whole decode to RGBA into a picture the library allocates once the file has passed the decoder's
// limits (so a header beyond them is refused before any image-sized buffer exists).
__attribute__((used)) int qvw_decode_rgba(qv_decoder* decoder, const unsigned char* data, size_t size) {
  return int(qv_decode(decoder, data, size, QV_FORMAT_RGBA, &decoded));
}
__attribute__((used)) unsigned char* qvw_image_pixels(void) { return decoded.pixels; }
__attribute__((used)) unsigned long qvw_image_width(void) { return decoded.width; }
__attribute__((used)) unsigned long qvw_image_height(void) { return decoded.height; }
__attribute__((used)) void qvw_release_image(qv_decoder* decoder) { qv_image_free(decoder, &decoded); }

// The end of a stream of RGBA (qv_stream_begin, qv_stream_feed): its picture as qvw_decode_rgba's.
__attribute__((used)) int qvw_stream_finish(qv_decoder* decoder, int flags) {
  return int(qv_stream_finish(decoder, flags, &decoded));
}

// The size of qv_info, which info() lays out in the module's memory.
__attribute__((used)) size_t qvw_info_size(void) { return sizeof(qv_info); }

__attribute__((used)) void* qvw_malloc(size_t bytes) { return std::malloc(bytes ? bytes : 1); }
__attribute__((used)) void qvw_free(void* block) { std::free(block); }

}
