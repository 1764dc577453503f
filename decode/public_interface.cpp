// The public C interface (include/quorvane/quorvane.h) over the decode pipeline: a DecoderState per
// decoder object, limits checked from the header before the planes are allocated, the caller's
// allocator for every block, and the DIB rows the pipeline writes turned into the caller's format.
#include "quorvane/quorvane.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "colour/quantize.h"
#include "decode/decode.h"
#include "decode/decode_budget.h"
#include "decode/stream_decoder.h"
#include "memory/block_memory.h"
#include "reconstruct/reconstruct.h"
#include "threads/processors.h"
#include "threads/worker_pool.h"

using namespace quorvane;

// The library's defaults are the module's budget.
static_assert(QV_DEFAULT_MAX_PIXELS == kDecodePixelBudget, "default pixel limit");
static_assert(QV_DEFAULT_MAX_MEMORY == kDecodeMemoryBudget, "default memory limit");

namespace {

// The caller's allocator as the heap of a decode's blocks. Each block records its size in front of
// it, so that the caller's release sees it. `held` counts every byte the decoder holds from the
// caller (its record, kept blocks, live blocks, prefixes included); a block that would take it past
// `cap` is not asked for, once the kept blocks are given back. Calls come from the decoder's worker
// threads too, one at a time under `lock`. Blocks of kKeptBlockBytes or more are kept after a
// successful decode, so that the next decode of a picture of about the same size finds its planes
// without asking for fresh pages.
constexpr size_t kKeptBlockBytes = size_t(1) << 20;
constexpr int kKeptBlocks = 6;

struct alignas(16) BlockPrefix {
  size_t bytes;
};

struct CallerAllocator {
  void* (*alloc)(void* opaque, size_t bytes);  // null: malloc and free
  void (*release)(void* opaque, void* block, size_t bytes);
  void* opaque;
  size_t cap;            // the most bytes `held` may reach (the decoder's memory limit)
  size_t held;           // bytes held from the caller now
  bool refusedForLimit;  // set when a block was refused for the limit, not for want of memory
  BlockHeap heap;
  std::mutex* lock;
  bool keeping;                        // released large blocks are kept
  BlockPrefix* kept[kKeptBlocks];      // blocks released while keeping, for reuse
  int keptCount;
};

// Under a->lock.
void ReleaseToCaller(CallerAllocator* a, BlockPrefix* prefix) {
  a->held -= prefix->bytes;
  if (a->release) {
    a->release(a->opaque, prefix, prefix->bytes);
  } else {
    std::free(prefix);
  }
}

// True when `bytes` more fit under the cap. Under a->lock.
bool FitsUnderCap(const CallerAllocator* a, size_t bytes) { return a->held <= a->cap && bytes <= a->cap - a->held; }

void* AllocateForCaller(void* opaque, size_t bytes, bool zeroFill) {
  auto* a = static_cast<CallerAllocator*>(opaque);
  if (bytes > SIZE_MAX - sizeof(BlockPrefix)) return nullptr;
  std::lock_guard<std::mutex> guard(*a->lock);
  const size_t total = bytes + sizeof(BlockPrefix);
  BlockPrefix* prefix = nullptr;
  // A kept block that fits, wasting at most a quarter of it.
  for (int k = 0; k < a->keptCount; ++k) {
    BlockPrefix* candidate = a->kept[k];
    if (candidate->bytes >= total && candidate->bytes - total <= candidate->bytes / 4) {
      prefix = candidate;
      a->kept[k] = a->kept[--a->keptCount];
      break;
    }
  }
  if (!prefix) {
    while (!FitsUnderCap(a, total) && a->keptCount > 0) ReleaseToCaller(a, a->kept[--a->keptCount]);
    if (!FitsUnderCap(a, total)) {
      a->refusedForLimit = true;
      return nullptr;
    }
    void* raw = a->alloc ? a->alloc(a->opaque, total) : std::malloc(total);
    if (!raw) return nullptr;
    prefix = static_cast<BlockPrefix*>(raw);
    prefix->bytes = total;
    a->held += total;
  }
  if (zeroFill) std::memset(prefix + 1, 0, bytes);
  return prefix + 1;
}

void ReleaseForCaller(void* opaque, void* block) {
  auto* a = static_cast<CallerAllocator*>(opaque);
  BlockPrefix* prefix = static_cast<BlockPrefix*>(block) - 1;
  std::lock_guard<std::mutex> guard(*a->lock);
  if (a->keeping && prefix->bytes >= kKeptBlockBytes && a->keptCount < kKeptBlocks) {
    a->kept[a->keptCount++] = prefix;
    return;
  }
  ReleaseToCaller(a, prefix);
}

// Gives every kept block back to the caller.
void ReleaseKeptBlocks(CallerAllocator* a) {
  std::lock_guard<std::mutex> guard(*a->lock);
  while (a->keptCount > 0) ReleaseToCaller(a, a->kept[--a->keptCount]);
}

// Gives a block back to the caller at once, never keeping it.
void ReleaseNow(CallerAllocator* a, void* block) {
  std::lock_guard<std::mutex> guard(*a->lock);
  ReleaseToCaller(a, static_cast<BlockPrefix*>(block) - 1);
}


struct StreamRun;  // a stream being decoded (qv_stream_*), defined below

}  // namespace

struct qv_decoder {
  CallerAllocator allocator;
  std::mutex allocatorLock;
  int threads = 1;
  WorkerPool* pool = nullptr;  // threads - 1 workers, made at the first decode that uses them
  int poolThreads = 0;
  TaskRunner runner{};
  size_t maxPixels = QV_DEFAULT_MAX_PIXELS;
  size_t maxMemory = QV_DEFAULT_MAX_MEMORY;
  int palette = 0;
  int dither = 1;
  int scaleShift = 0;
  qv_progress_fn progress = nullptr;
  void* progressUser = nullptr;
  const char* message = nullptr;
  int truncated = 0;
  bool busy = false;  // a decode is under way: its progress callback may be calling in
  StreamRun* stream = nullptr;  // from qv_stream_begin to the stream's end: the settings stay
  DecoderState state;
};

namespace {

// The heap of every block of the decoder's decodes: its caller's allocator.
const BlockHeap* Heap(qv_decoder* decoder) { return &decoder->allocator.heap; }

}  // namespace

namespace {

size_t BytesPerPixel(qv_format format) {
  switch (format) {
    case QV_FORMAT_RGB:
    case QV_FORMAT_BGR:
      return 3;
    case QV_FORMAT_RGBA:
    case QV_FORMAT_BGRA:
      return 4;
    case QV_FORMAT_GREY:
    case QV_FORMAT_INDEXED:
      return 1;
  }
  return 0;
}

// The fields of qv_info that the header's size and levels give.
void FillInfo(const ImageHeader& h, qv_info* info) {
  info->known = 1;
  info->width = static_cast<unsigned long>(h.width);
  info->height = static_cast<unsigned long>(h.height);
  info->colour = h.colourType == kColourTypeColour;
  info->version_minor = h.minorVersion;
  info->levels = h.levels;
  const uint32_t unit = 1u << h.levels;
  info->padded_width = (uint32_t(h.width) + unit - 1) / unit * unit;
  info->padded_height = (uint32_t(h.height) + unit - 1) / unit * unit;
}

// What an empty file is read from when the caller's pointer is null.
const unsigned char kNoBytes[1] = {0};

qv_status StatusOf(HeaderFault fault) {
  switch (fault) {
    case HeaderFault::kNone:
      return QV_OK;
    case HeaderFault::kTruncated:
      return QV_ERROR_TRUNCATED;
    case HeaderFault::kNotCod:
      return QV_ERROR_NOT_COD;
    case HeaderFault::kUnsupported:
      return QV_ERROR_UNSUPPORTED_VERSION;
    case HeaderFault::kBadHeader:
      return QV_ERROR_BAD_HEADER;
  }
  return QV_ERROR_BAD_HEADER;
}

// A failed call leaves nothing allocated: the kept blocks go back too.
qv_status Fail(qv_decoder* decoder, qv_status status, const char* message) {
  if (decoder) {
    decoder->message = message;
    decoder->allocator.keeping = false;
    ReleaseKeptBlocks(&decoder->allocator);
  }
  return status;
}

// The colour of a pixel the pipeline wrote, blue, green, red as the bitmap's bytes are read.
struct Colour {
  uint8_t red, green, blue;
};

uint8_t GreyOf(const Colour& c) { return uint8_t((299 * c.red + 587 * c.green + 114 * c.blue + 500) / 1000); }

void StorePixel(qv_format format, const Colour& c, uint8_t index, uint8_t* out) {
  switch (format) {
    case QV_FORMAT_RGB:
      out[0] = c.red, out[1] = c.green, out[2] = c.blue;
      break;
    case QV_FORMAT_RGBA:
      out[0] = c.red, out[1] = c.green, out[2] = c.blue, out[3] = 255;
      break;
    case QV_FORMAT_BGR:
      out[0] = c.blue, out[1] = c.green, out[2] = c.red;
      break;
    case QV_FORMAT_BGRA:
      out[0] = c.blue, out[1] = c.green, out[2] = c.red, out[3] = 255;
      break;
    case QV_FORMAT_GREY:
      out[0] = GreyOf(c);
      break;
    case QV_FORMAT_INDEXED:
      out[0] = index;
      break;
  }
}

// Rows as the pipeline leaves them: bottom-up, `sourceStride` bytes apart, 8-bit indices into
// palette (256 x 3 bytes, blue, green, red) or 24-bit blue, green, red. Written top-down in format.
struct SourceRows {
  const uint8_t* rows;
  size_t stride;
  int bitsPerPixel;
  const uint8_t* palette;  // 8-bit rows only
};

// One loop per format, so that the store of each pixel is chosen once per call, not per pixel.
template <qv_format kFormat>
void ConvertRowsAs(const SourceRows& source, uint32_t width, uint32_t height, uint8_t* out, size_t stride) {
  const size_t bytes = BytesPerPixel(kFormat);
  for (uint32_t r = 0; r < height; ++r) {
    const uint8_t* src = source.rows + size_t(height - 1 - r) * source.stride;
    uint8_t* dst = out + size_t(r) * stride;
    if (source.bitsPerPixel == 8) {
      for (uint32_t k = 0; k < width; ++k) {
        const uint8_t* entry = source.palette + 3 * src[k];
        StorePixel(kFormat, {entry[2], entry[1], entry[0]}, src[k], dst + k * bytes);
      }
    } else {
      for (uint32_t k = 0; k < width; ++k)
        StorePixel(kFormat, {src[3 * k + 2], src[3 * k + 1], src[3 * k]}, 0, dst + k * bytes);
    }
  }
}

void ConvertRows(const SourceRows& source, uint32_t width, uint32_t height, qv_format format, uint8_t* out,
                 size_t stride) {
  switch (format) {
    case QV_FORMAT_RGB:
      return ConvertRowsAs<QV_FORMAT_RGB>(source, width, height, out, stride);
    case QV_FORMAT_RGBA:
      return ConvertRowsAs<QV_FORMAT_RGBA>(source, width, height, out, stride);
    case QV_FORMAT_BGR:
      return ConvertRowsAs<QV_FORMAT_BGR>(source, width, height, out, stride);
    case QV_FORMAT_BGRA:
      return ConvertRowsAs<QV_FORMAT_BGRA>(source, width, height, out, stride);
    case QV_FORMAT_GREY:
      return ConvertRowsAs<QV_FORMAT_GREY>(source, width, height, out, stride);
    case QV_FORMAT_INDEXED:
      return ConvertRowsAs<QV_FORMAT_INDEXED>(source, width, height, out, stride);
  }
}

// The progress callback as the incremental display's sink: each preview in the decode's format.
// The callback and its argument are taken when the decode begins.
struct ProgressSink {
  qv_decoder* decoder;
  qv_format format;
  qv_progress_fn callback;
  void* user;
  bool stopped;
};

bool BeginPreviews(void*, const DibInfo*, bool) { return true; }
void EndPreviews(void*) {}

bool ShowPreview(void* context, int level, const DibInfo* header, const uint8_t* pixels) {
  auto* sink = static_cast<ProgressSink*>(context);
  const qv_format format = sink->format == QV_FORMAT_INDEXED ? QV_FORMAT_RGB : sink->format;
  const uint32_t width = uint32_t(header->header.biWidth), height = uint32_t(header->header.biHeight);
  const int bits = header->header.biBitCount;
  uint8_t palette[768];
  for (int n = 0; n < 256; ++n) {
    palette[3 * n] = header->colours[n].blue;
    palette[3 * n + 1] = header->colours[n].green;
    palette[3 * n + 2] = header->colours[n].red;
  }
  const size_t sourceStride = (size_t(width) * size_t(bits / 8) + 3) & ~size_t(3);
  const size_t stride = size_t(width) * BytesPerPixel(format);
  auto* out = static_cast<uint8_t*>(AllocBlock(Heap(sink->decoder), stride * height + 1, false));
  if (!out) return false;
  ConvertRows({pixels, sourceStride, bits, palette}, width, height, format, out, stride);
  const qv_preview preview{level, sink->decoder->state.levels, width, height, format, out, stride, {}};
  const int stop = sink->callback(sink->user, &preview);
  FreeBlock(Heap(sink->decoder), out);
  if (stop) sink->stopped = true;
  return !stop;
}

const PreviewSink kProgressSinkCalls = {nullptr, BeginPreviews, ShowPreview, EndPreviews};

// What a decode of this header needs at its peak, in bytes (decode/decode_budget.h).
uint64_t WorkingMemory(const ImageHeader& h, bool palette, bool previews) {
  const DecodeShape shape{h.planeCount(), h.width, h.height, h.paddedWidth, h.paddedHeight, h.bitsPerPixel};
  return DecodePeakBytes(shape, palette, previews);
}

int ClampedShift(const qv_decoder* decoder, const ImageHeader& h) {
  return decoder->scaleShift < 0 ? 0 : decoder->scaleShift > h.levels ? h.levels : decoder->scaleShift;
}

void OutputSize(const ImageHeader& h, int shift, unsigned long* width, unsigned long* height) {
  const uint32_t unit = 1u << shift;
  *width = (uint32_t(h.width) + unit - 1) / unit;
  *height = (uint32_t(h.height) + unit - 1) / unit;
}

// Header, size and limits of a decode; QV_OK when it may start.
qv_status CheckDecode(qv_decoder* decoder, const unsigned char* data, size_t size, ImageHeader* header) {
  if (!decoder) return QV_ERROR_INVALID_ARGUMENT;
  if (!data && size) return Fail(decoder, QV_ERROR_INVALID_ARGUMENT, "no file bytes given");
  if (!data) data = kNoBytes;
  if (size > 0xFFFFFFFFu) return Fail(decoder, QV_ERROR_LIMIT, "file of 4 GiB or more");
  HeaderFault fault;
  if (const char* refusal = CheckImageHeader(data, uint32_t(size), header, &fault))
    return Fail(decoder, StatusOf(fault), refusal);
  if (uint64_t(header->planeSamples) > decoder->maxPixels)
    return Fail(decoder, QV_ERROR_LIMIT, "image larger than the decoder's pixel limit");
  if (WorkingMemory(*header, decoder->palette != 0, decoder->progress != nullptr) > decoder->maxMemory)
    return Fail(decoder, QV_ERROR_LIMIT, "image needs more memory than the decoder's memory limit");
  return QV_OK;
}

// CheckDecode, then what the output format asks of the picture: indices of a colour picture only
// come with palette output.
qv_status CheckDecodeAs(qv_decoder* decoder, const unsigned char* data, size_t size, qv_format format,
                        ImageHeader* header) {
  const qv_status checked = CheckDecode(decoder, data, size, header);
  if (checked != QV_OK) return checked;
  if (format == QV_FORMAT_INDEXED && !decoder->palette && header->colourType != kColourTypeGrey)
    return Fail(decoder, QV_ERROR_INVALID_ARGUMENT, "indexed output of a colour image needs palette output");
  return QV_OK;
}

// The decoder's worker threads as the decode's task runner; null for one thread, or when the
// threads cannot be started (the decode then runs on the calling thread alone, with the same result).
const TaskRunner* Runner(qv_decoder* decoder) {
  if (decoder->threads <= 1) return nullptr;
  if (!decoder->pool || decoder->poolThreads != decoder->threads) {
    DeleteWorkerPool(decoder->pool);
    decoder->pool = NewWorkerPool(decoder->threads);
    decoder->poolThreads = decoder->pool ? decoder->threads : 0;
    if (!decoder->pool) return nullptr;
    decoder->runner = WorkerPoolRunner(decoder->pool);
    decoder->runner.threads = decoder->threads;
  }
  return &decoder->runner;
}

// The failure of a pipeline step: the allocator's refusal for the limit, a stop, or want of memory.
qv_status PipelineFailure(qv_decoder* decoder, const ProgressSink& sink) {
  if (sink.stopped) return Fail(decoder, QV_ERROR_STOPPED, "stopped by the progress callback");
  if (decoder->allocator.refusedForLimit)
    return Fail(decoder, QV_ERROR_LIMIT, "a working buffer larger than the decoder's memory limit");
  const char* reason = decoder->state.failureReason;
  return Fail(decoder, QV_ERROR_OUT_OF_MEMORY, reason ? reason : "not enough memory to decode the image");
}

// Decodes the file into out. With planesDecoded the planes are already in the decoder's record (a
// stream's, its previews shown and its coarse levels undone) and only the rest of the pipeline runs.
qv_status DecodeChecked(qv_decoder* decoder, const unsigned char* data, size_t size, const ImageHeader& header,
                        qv_format format, unsigned char* out, size_t stride, unsigned char* paletteOut,
                        bool planesDecoded = false) {
  const int shift = ClampedShift(decoder, header);
  unsigned long width, height;
  OutputSize(header, shift, &width, &height);
  const bool grey = header.colourType == kColourTypeGrey;
  const bool paletteOutput = decoder->palette != 0 || grey;

  decoder->allocator.refusedForLimit = false;
  decoder->allocator.keeping = true;
  DecoderState& d = decoder->state;
  if (!planesDecoded) {
    std::memset(&d, 0, sizeof d);
    d.heap = Heap(decoder);
    d.paletteDisplay = decoder->palette ? 1 : 0;
    d.trueColourPreviews = 1;  // previews are never quantized, palette output or not
    d.scaleShift = shift;
  }
  d.tasks = Runner(decoder);

  ProgressSink sink{decoder, format, decoder->progress, decoder->progressUser, false};
  PreviewSink calls = kProgressSinkCalls;
  calls.context = &sink;
  const bool previews = decoder->progress != nullptr && !planesDecoded;
  // The pipeline from the file, or from the planes a stream decoded.
  const auto runPipeline = [&](uint8_t* pixelRows, int32_t* w, int32_t* h, uint8_t* paletteBuffer) -> uint16_t {
    if (planesDecoded) return FinishDecodedImage(d, pixelRows, w, h, paletteBuffer);
    return DecodeImage(d, data, uint32_t(size), pixelRows, w, h, paletteBuffer, decoder->dither, previews);
  };
  if (previews) {
    d.previewSink = &calls;
    d.previewHeader = static_cast<DibInfo*>(AllocBlock(Heap(decoder), sizeof(DibInfo), true));
    if (!d.previewHeader) return Fail(decoder, QV_ERROR_OUT_OF_MEMORY, "not enough memory for the preview header");
  }
  // A whole picture is written straight into the caller's rows, top row last as the pipeline goes
  // (its rows are bottom-up), where the caller's format is the pipeline's: a true-colour picture in
  // 3-byte pixels, in the version's byte order or reversed (the pipeline's rows are read as blue,
  // green, red, whatever the version wrote into them), and a grey picture as grey or indices into
  // its grey ramp, which are the same bytes.
  const char* tag = header.versionTag;
  const bool convertible = tag[3] == '2' && (tag[5] == '3' || tag[5] == '4' || tag[5] == '5');
  const bool directColour = !grey && !paletteOutput && convertible && (format == QV_FORMAT_RGB || format == QV_FORMAT_BGR);
  const bool directGrey = grey && (format == QV_FORMAT_GREY || format == QV_FORMAT_INDEXED);
  if (shift == 0 && !previews && (directColour || directGrey)) {
    d.outputRowStride = -intptr_t(stride);
    d.reverseColourOrder = format == QV_FORMAT_RGB ? 1 : 0;
    int32_t w = 0, h = 0;
    const uint16_t failed = runPipeline(out + (height - 1) * stride, &w, &h, nullptr);
    decoder->truncated = d.readPastEnd;
    if (failed) return PipelineFailure(decoder, sink);
    if (directGrey && paletteOut)
      for (int n = 0; n < 256; ++n) std::memset(paletteOut + 3 * n, n, 3);
    decoder->message = nullptr;
    return QV_OK;
  }
  // The pipeline's rows: needed for a whole picture, and as the previews' room.
  uint8_t* rows = nullptr;
  if (shift == 0 || previews) {
    rows = static_cast<uint8_t*>(AllocBlock(Heap(decoder), size_t(header.bitsSize), true));
    if (!rows) {
      FreeBlock(Heap(decoder), d.previewHeader);
      d.previewHeader = nullptr;  // a stream's, which it would give back again
      return PipelineFailure(decoder, sink);
    }
  }
  uint8_t palette[768] = {};
  int32_t w = 0, h = 0;
  const uint16_t failed = runPipeline(rows, &w, &h, paletteOutput ? palette : nullptr);
  FreeBlock(Heap(decoder), d.previewHeader);
  d.previewHeader = nullptr;
  decoder->truncated = d.readPastEnd;
  if (failed) {
    FreeBlock(Heap(decoder), rows);
    return PipelineFailure(decoder, sink);
  }

  if (shift == 0) {
    const int bits = paletteOutput ? 8 : 24;
    const size_t rowBytes = bits == 8 ? size_t(header.width) + header.rowPad8 : size_t(header.width) * 3 + header.rowPad;
    ConvertRows({rows, rowBytes, bits, palette}, uint32_t(width), uint32_t(height), format, out, stride);
    FreeBlock(Heap(decoder), rows);
  } else {
    // The preview of the level that has this size, cropped to the picture: the planes are left
    // reconstructed up to it.
    FreeBlock(Heap(decoder), rows);
    const int level = d.levels - shift;
    const PreviewSize size = PreviewOf(d, level);
    const size_t pixelBytes = grey ? 1 : 3;
    const size_t previewStride = size_t(size.width) * pixelBytes;
    auto* preview = static_cast<uint8_t*>(AllocBlock(Heap(decoder), previewStride * size_t(size.height), false));
    if (!preview) {
      ReleasePlanes(d);
      return PipelineFailure(decoder, sink);
    }
    ComputePreview(d, level, preview, previewStride);
    ReleasePlanes(d);
    // Bottom-up rows of the picture's part (the padding lies beyond its last row and column),
    // gathered adjacent for the palette step.
    for (unsigned long r = 0; r < height; ++r)
      std::memmove(preview + r * width * pixelBytes, preview + r * previewStride, width * pixelBytes);
    int bits = grey ? 8 : 24;
    if (grey) {
      for (int n = 0; n < 256; ++n) std::memset(palette + 3 * n, n, 3);
    } else if (decoder->palette) {
      if (!QuantizeImageInPlace(preview, int32_t(width), int32_t(height), decoder->dither ? 1 : 0, 0, palette, 256,
                                Heap(decoder))) {
        FreeBlock(Heap(decoder), preview);
        return PipelineFailure(decoder, sink);
      }
      bits = 8;
    }
    ConvertRows({preview, width * size_t(bits / 8), bits, palette}, uint32_t(width), uint32_t(height), format, out,
                stride);
    FreeBlock(Heap(decoder), preview);
  }
  if (paletteOut && paletteOutput) {
    for (int n = 0; n < 256; ++n) {
      paletteOut[3 * n] = palette[3 * n + 2];
      paletteOut[3 * n + 1] = palette[3 * n + 1];
      paletteOut[3 * n + 2] = palette[3 * n];
    }
  }
  decoder->message = nullptr;
  return QV_OK;
}

// qv_decode's picture: allocated for the output size, filled by DecodeChecked.
qv_status DecodeToImage(qv_decoder* decoder, const unsigned char* data, size_t size, const ImageHeader& header,
                        qv_format format, qv_image* image, bool planesDecoded) {
  unsigned long width, height;
  OutputSize(header, ClampedShift(decoder, header), &width, &height);
  const size_t stride = size_t(width) * BytesPerPixel(format);
  unsigned char* pixels;
  {
    decoder->allocator.refusedForLimit = false;
    pixels = static_cast<unsigned char*>(AllocBlock(Heap(decoder), stride * height, false));
  }
  if (!pixels) {
    if (decoder->allocator.refusedForLimit)
      return Fail(decoder, QV_ERROR_LIMIT, "the picture would pass the decoder's memory limit");
    return Fail(decoder, QV_ERROR_OUT_OF_MEMORY, "not enough memory for the picture");
  }
  // The buffer fits by construction: the checks of qv_decode_into are done, and the header is parsed once.
  const qv_status status =
      DecodeChecked(decoder, data, size, header, format, pixels, stride, image->palette, planesDecoded);
  if (status != QV_OK) {
    ReleaseNow(&decoder->allocator, pixels);
    return status;
  }
  image->width = width;
  image->height = height;
  image->format = format;
  image->stride = stride;
  image->pixels = pixels;
  image->has_palette = decoder->palette || header.colourType == kColourTypeGrey;
  return QV_OK;
}

// A decode under way on the decoder, for the length of the public call.
struct BusyScope {
  explicit BusyScope(qv_decoder* d) : decoder(d) { decoder->busy = true; }
  ~BusyScope() { decoder->busy = false; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
  qv_decoder* decoder;
};

// QV_OK when the decoder may take a setting now.
qv_status RefuseSetting(const qv_decoder* decoder) {
  if (!decoder) return QV_ERROR_INVALID_ARGUMENT;
  return decoder->busy || decoder->stream ? QV_ERROR_BUSY : QV_OK;
}

qv_status Refuse(qv_decoder* decoder, const char* message) {
  decoder->message = message;
  return QV_ERROR_INVALID_ARGUMENT;
}

// True, with *format set, when the caller's value names a format. The value is read as the int
// it was passed as: a C caller may pass any int, which C++ may not load as the enum.
bool KnownFormat(const qv_format& value, qv_format* format) {
  int n;
  static_assert(sizeof n == sizeof value, "qv_format is an int");
  std::memcpy(&n, &value, sizeof n);
  if (n < QV_FORMAT_RGB || n > QV_FORMAT_INDEXED) return false;
  *format = static_cast<qv_format>(n);
  return true;
}

// A stream being decoded: the bytes and walks, and the progress callback's sink, which the
// record's previewSink points at from one call to the next.
struct StreamRun {
  StreamDecoder stream;
  ProgressSink sink;
  PreviewSink calls;
  qv_format format;
  qv_status fault;  // what ended the decode of the stream; qv_stream_finish then reports it
};

// The blocks of a stream's decode given back (the stream itself stays, with its fault).
void ReleaseStreamDecode(qv_decoder* decoder) {
  StreamRelease(decoder->stream->stream, decoder->state);
  FreeBlock(Heap(decoder), decoder->state.previewHeader);
  decoder->state.previewHeader = nullptr;
  decoder->state.previewSink = nullptr;
}

// Gives back everything a stream holds.
void EndStream(qv_decoder* decoder) {
  StreamRun* run = decoder->stream;
  if (!run) return;
  ReleaseStreamDecode(decoder);
  ReleaseNow(&decoder->allocator, run);
  decoder->stream = nullptr;
}

// The checks of a decode once the stream's header is known, then the record set up for it.
qv_status StartStreamDecode(qv_decoder* decoder, StreamRun* run) {
  StreamDecoder& s = run->stream;
  const ImageHeader& header = s.header;
  if (uint64_t(header.planeSamples) > decoder->maxPixels)
    return Fail(decoder, QV_ERROR_LIMIT, "image larger than the decoder's pixel limit");
  // The stream keeps the file and, until its colour planes arrive, a copy of a quarter of plane y.
  const uint64_t streamBytes = uint64_t(header.planeSamples) / 4 * 3 + s.capacity;
  if (WorkingMemory(header, decoder->palette != 0, decoder->progress != nullptr) + streamBytes > decoder->maxMemory)
    return Fail(decoder, QV_ERROR_LIMIT, "image needs more memory than the decoder's memory limit");
  if (run->format == QV_FORMAT_INDEXED && !decoder->palette && header.colourType != kColourTypeGrey)
    return Fail(decoder, QV_ERROR_INVALID_ARGUMENT, "indexed output of a colour image needs palette output");
  DecoderState& d = decoder->state;
  std::memset(&d, 0, sizeof d);
  d.heap = Heap(decoder);
  d.paletteDisplay = decoder->palette ? 1 : 0;
  d.trueColourPreviews = 1;
  d.dither = decoder->palette && decoder->dither ? 1 : 0;
  d.scaleShift = ClampedShift(decoder, header);
  run->sink = {decoder, run->format, decoder->progress, decoder->progressUser, false};
  run->calls = kProgressSinkCalls;
  run->calls.context = &run->sink;
  if (decoder->progress) {
    d.previewSink = &run->calls;
    d.previewHeader = static_cast<DibInfo*>(AllocBlock(Heap(decoder), sizeof(DibInfo), true));
    if (!d.previewHeader) return Fail(decoder, QV_ERROR_OUT_OF_MEMORY, "not enough memory for the preview header");
  }
  if (StreamStart(s, d)) return PipelineFailure(decoder, run->sink);
  return QV_OK;
}

// Adds the bytes and takes the decode as far as they allow.
qv_status FeedStream(qv_decoder* decoder, StreamRun* run, const unsigned char* data, size_t size) {
  decoder->allocator.refusedForLimit = false;
  StreamDecoder& s = run->stream;
  if (!StreamAppend(s, decoder->state, data, size)) {
    if (s.used + uint64_t(size) >= 0xFFFFFFFFu) return Fail(decoder, QV_ERROR_LIMIT, "file of 4 GiB or more");
    if (decoder->allocator.refusedForLimit)
      return Fail(decoder, QV_ERROR_LIMIT, "the file would pass the decoder's memory limit");
    return Fail(decoder, QV_ERROR_OUT_OF_MEMORY, "not enough memory for the file");
  }
  if (s.used < s.nextStepAt) return QV_OK;
  if (!s.headerKnown) {
    const char* reason = nullptr;
    const HeaderFault fault = StreamReadHeader(s, &reason);
    if (fault == HeaderFault::kTruncated) return QV_OK;
    if (fault != HeaderFault::kNone) return Fail(decoder, StatusOf(fault), reason);
    const qv_status started = StartStreamDecode(decoder, run);
    if (started != QV_OK) return started;
  }
  if (StreamDecodeAvailable(s, decoder->state)) return PipelineFailure(decoder, run->sink);
  return QV_OK;
}

// The stream's last bytes have come: the picture, or the reason there is none.
qv_status FinishStream(qv_decoder* decoder, StreamRun* run, int flags, qv_image* image) {
  StreamDecoder& s = run->stream;
  const bool acceptTruncated = (flags & QV_STREAM_ACCEPT_TRUNCATED) != 0;
  {
    decoder->allocator.refusedForLimit = false;
    if (!s.headerKnown) {
      const char* reason = nullptr;
      const HeaderFault fault = s.used ? StreamReadHeader(s, &reason) : HeaderFault::kTruncated;
      if (fault != HeaderFault::kNone)
        return Fail(decoder, StatusOf(fault), reason ? reason : "file too short for a COD version tag");
      const qv_status started = StartStreamDecode(decoder, run);
      if (started != QV_OK) return started;
    }
    if (!acceptTruncated) {
      // As qv_decode would take these bytes: every plane section begun, every offset inside them.
      ImageHeader whole;
      HeaderFault fault;
      if (const char* refusal = CheckImageHeader(s.bytes, uint32_t(s.used), &whole, &fault))
        return Fail(decoder, StatusOf(fault), refusal);
    }
    if (StreamDecodeRest(s, decoder->state)) return PipelineFailure(decoder, run->sink);
    // The previews are over; the rest of the pipeline has none.
    FreeBlock(Heap(decoder), decoder->state.previewHeader);
    decoder->state.previewHeader = nullptr;
  }
  return DecodeToImage(decoder, nullptr, 0, s.header, run->format, image, true);
}

}  // namespace

extern "C" {

unsigned qv_version(void) { return (QV_VERSION_MAJOR << 16) | (QV_VERSION_MINOR << 8) | QV_VERSION_PATCH; }

const char* qv_status_message(qv_status status_value) {
  // The value as the integer the caller passed: a C caller may pass any int.
  int status;
  std::memcpy(&status, &status_value, sizeof status);
  switch (status) {
    case QV_OK:
      return "success";
    case QV_ERROR_INVALID_ARGUMENT:
      return "invalid argument";
    case QV_ERROR_TRUNCATED:
      return "the file ends inside its header or before a plane section";
    case QV_ERROR_NOT_COD:
      return "not a COD file";
    case QV_ERROR_UNSUPPORTED_VERSION:
      return "unsupported COD version or coding";
    case QV_ERROR_BAD_HEADER:
      return "invalid COD header";
    case QV_ERROR_LIMIT:
      return "image beyond the decoder's limits";
    case QV_ERROR_OUT_OF_MEMORY:
      return "not enough memory";
    case QV_ERROR_STOPPED:
      return "stopped by the progress callback";
    case QV_ERROR_BUSY:
      return "the decoder is busy with a decode";
  }
  return "unknown status";
}

qv_status qv_get_info(const unsigned char* data, size_t size, qv_info* info) {
  if (!info) return QV_ERROR_INVALID_ARGUMENT;
  std::memset(info, 0, sizeof *info);
  if (!data && size) {
    info->reason = "no file bytes given";
    return QV_ERROR_INVALID_ARGUMENT;
  }
  if (!data) data = kNoBytes;
  ImageHeader h;
  HeaderFault fault;
  const uint32_t bytes = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(size);
  const char* refusal = CheckImageHeader(data, bytes, &h, &fault);
  if (h.sizeKnown) FillInfo(h, info);
  info->complete = refusal == nullptr;
  info->reason = refusal;
  return StatusOf(fault);
}

qv_decoder* qv_decoder_new(void) { return qv_decoder_new_with_allocator(nullptr); }

qv_decoder* qv_decoder_new_with_allocator(const qv_allocator* allocator) {
  if (allocator && (!allocator->alloc || !allocator->release)) return nullptr;
  void* memory = allocator ? allocator->alloc(allocator->opaque, sizeof(qv_decoder)) : std::malloc(sizeof(qv_decoder));
  if (!memory) return nullptr;
  auto* decoder = new (memory) qv_decoder;
  std::memset(&decoder->state, 0, sizeof decoder->state);
  decoder->allocator = {nullptr, nullptr, nullptr, decoder->maxMemory, sizeof(qv_decoder), false,
                        {AllocateForCaller, ReleaseForCaller, nullptr}, &decoder->allocatorLock, false, {}, 0};
  decoder->allocator.heap.opaque = &decoder->allocator;
  decoder->state.heap = &decoder->allocator.heap;
  if (allocator) {
    decoder->allocator.alloc = allocator->alloc;
    decoder->allocator.release = allocator->release;
    decoder->allocator.opaque = allocator->opaque;
  }
  return decoder;
}

void qv_decoder_free(qv_decoder* decoder) {
  if (!decoder || decoder->busy) return;
  EndStream(decoder);
  DeleteWorkerPool(decoder->pool);
  ReleaseKeptBlocks(&decoder->allocator);
  const CallerAllocator allocator = decoder->allocator;
  decoder->~qv_decoder();
  if (allocator.release) {
    allocator.release(allocator.opaque, decoder, sizeof(qv_decoder));
  } else {
    std::free(decoder);
  }
}

qv_status qv_set_limits(qv_decoder* decoder, size_t max_pixels, size_t max_memory) {
  if (const qv_status refused = RefuseSetting(decoder)) return refused;
  if (max_pixels) decoder->maxPixels = max_pixels;
  if (max_memory) {
    decoder->maxMemory = max_memory;
    std::lock_guard<std::mutex> guard(decoder->allocatorLock);
    decoder->allocator.cap = max_memory;
  }
  return QV_OK;
}

qv_status qv_set_palette(qv_decoder* decoder, int enable, int dither) {
  if (const qv_status refused = RefuseSetting(decoder)) return refused;
  if ((enable != 0 && enable != 1) || (dither != 0 && dither != 1))
    return Refuse(decoder, "palette output and dithering are 0 or 1");
  decoder->palette = enable;
  decoder->dither = dither;
  return QV_OK;
}

qv_status qv_set_threads(qv_decoder* decoder, int threads) {
  if (const qv_status refused = RefuseSetting(decoder)) return refused;
  if (threads < 0) return Refuse(decoder, "a negative thread count");
  if (threads == 0) threads = AvailableProcessors();
  decoder->threads = threads < 1 ? 1 : threads > QV_MAX_THREADS ? QV_MAX_THREADS : threads;
  return QV_OK;
}

qv_status qv_set_scale(qv_decoder* decoder, int scale_shift) {
  if (const qv_status refused = RefuseSetting(decoder)) return refused;
  if (scale_shift < 0 || scale_shift > kMaxLevels) return Refuse(decoder, "a scale shift outside 0 to 10");
  decoder->scaleShift = scale_shift;
  return QV_OK;
}

qv_status qv_set_progress(qv_decoder* decoder, qv_progress_fn callback, void* user) {
  if (const qv_status refused = RefuseSetting(decoder)) return refused;
  decoder->progress = callback;
  decoder->progressUser = user;
  return QV_OK;
}

qv_status qv_output_size(const qv_decoder* decoder, const unsigned char* data, size_t size, unsigned long* width,
                         unsigned long* height) {
  if (!decoder || !data || !width || !height) return QV_ERROR_INVALID_ARGUMENT;
  ImageHeader h;
  HeaderFault fault;
  if (CheckImageHeader(data, size > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(size), &h, &fault)) return StatusOf(fault);
  OutputSize(h, ClampedShift(decoder, h), width, height);
  return QV_OK;
}

qv_status qv_decode_into(qv_decoder* decoder, const unsigned char* data, size_t size, qv_format format_value,
                         unsigned char* out, size_t stride, size_t out_size, unsigned char* palette) {
  if (!decoder) return QV_ERROR_INVALID_ARGUMENT;
  if (decoder->busy) return QV_ERROR_BUSY;
  const BusyScope busy(decoder);
  decoder->truncated = 0;
  qv_format format;
  if (!KnownFormat(format_value, &format)) return Fail(decoder, QV_ERROR_INVALID_ARGUMENT, "unknown pixel format");
  if (!out) return Fail(decoder, QV_ERROR_INVALID_ARGUMENT, "no output buffer");
  if (decoder->stream) return Fail(decoder, QV_ERROR_BUSY, "the decoder is decoding a stream");
  ImageHeader header;
  const qv_status checked = CheckDecodeAs(decoder, data, size, format, &header);
  if (checked != QV_OK) return checked;
  unsigned long width, height;
  OutputSize(header, ClampedShift(decoder, header), &width, &height);
  const size_t rowBytes = size_t(width) * BytesPerPixel(format);
  if (stride < rowBytes) return Fail(decoder, QV_ERROR_INVALID_ARGUMENT, "stride shorter than a row");
  if (height > 0 && (out_size < rowBytes || (out_size - rowBytes) / stride < height - 1))
    return Fail(decoder, QV_ERROR_INVALID_ARGUMENT, "output buffer too small for the picture");
  return DecodeChecked(decoder, data, size, header, format, out, stride, palette);
}

qv_status qv_decode(qv_decoder* decoder, const unsigned char* data, size_t size, qv_format format_value,
                    qv_image* image) {
  if (!decoder) return QV_ERROR_INVALID_ARGUMENT;
  if (decoder->busy) return QV_ERROR_BUSY;
  const BusyScope busy(decoder);
  decoder->truncated = 0;
  if (!image) return Fail(decoder, QV_ERROR_INVALID_ARGUMENT, "no image record");
  std::memset(image, 0, sizeof *image);
  qv_format format;
  if (!KnownFormat(format_value, &format)) return Fail(decoder, QV_ERROR_INVALID_ARGUMENT, "unknown pixel format");
  if (decoder->stream) return Fail(decoder, QV_ERROR_BUSY, "the decoder is decoding a stream");
  ImageHeader header;
  const qv_status checked = CheckDecodeAs(decoder, data, size, format, &header);
  if (checked != QV_OK) return checked;
  return DecodeToImage(decoder, data, size, header, format, image, false);
}

void qv_image_free(qv_decoder* decoder, qv_image* image) {
  if (!decoder || !image || !image->pixels) return;
  ReleaseNow(&decoder->allocator, image->pixels);
  image->pixels = nullptr;
}

qv_status qv_decoder_trim(qv_decoder* decoder) {
  if (!decoder) return QV_ERROR_INVALID_ARGUMENT;
  if (decoder->busy) return QV_ERROR_BUSY;
  ReleaseKeptBlocks(&decoder->allocator);
  return QV_OK;
}

const char* qv_decoder_message(const qv_decoder* decoder) { return decoder ? decoder->message : nullptr; }

int qv_decoder_truncated(const qv_decoder* decoder) { return decoder ? decoder->truncated : 0; }

qv_status qv_stream_begin(qv_decoder* decoder, qv_format format_value) {
  if (!decoder) return QV_ERROR_INVALID_ARGUMENT;
  if (decoder->busy) return QV_ERROR_BUSY;
  EndStream(decoder);
  decoder->truncated = 0;
  qv_format format;
  if (!KnownFormat(format_value, &format)) return Fail(decoder, QV_ERROR_INVALID_ARGUMENT, "unknown pixel format");
  StreamRun* run;
  {
    decoder->allocator.refusedForLimit = false;
    run = static_cast<StreamRun*>(AllocBlock(Heap(decoder), sizeof(StreamRun), true));
  }
  if (!run) {
    if (decoder->allocator.refusedForLimit) return Fail(decoder, QV_ERROR_LIMIT, "a stream would pass the memory limit");
    return Fail(decoder, QV_ERROR_OUT_OF_MEMORY, "not enough memory for a stream");
  }
  StreamReset(run->stream);
  run->stream.nextStepAt = 8;  // the version tag tells at once whether the bytes are a COD file
  run->format = format;
  run->fault = QV_OK;
  decoder->stream = run;
  decoder->message = nullptr;
  return QV_OK;
}

qv_status qv_stream_feed(qv_decoder* decoder, const unsigned char* data, size_t size) {
  if (!decoder) return QV_ERROR_INVALID_ARGUMENT;
  if (decoder->busy) return QV_ERROR_BUSY;
  StreamRun* run = decoder->stream;
  if (!run) return Fail(decoder, QV_ERROR_INVALID_ARGUMENT, "no stream begun on the decoder");
  if (run->fault != QV_OK) return run->fault;
  if (!data && size) return Fail(decoder, QV_ERROR_INVALID_ARGUMENT, "no file bytes given");
  if (size == 0) return QV_OK;
  StreamDecoder& s = run->stream;
  // Most pieces of a slow transfer only join the bytes (a byte at a time costs a few nanoseconds).
  if (size <= s.capacity - s.used && s.used + size < s.nextStepAt) {
    if (size == 1) {
      s.bytes[s.used] = *data;
    } else {
      std::memcpy(s.bytes + s.used, data, size);
    }
    s.used += size;
    return QV_OK;
  }
  qv_status status;
  {
    const BusyScope busy(decoder);
    status = FeedStream(decoder, run, data, size);
  }
  if (status != QV_OK) {
    // The stream decodes no further: its blocks go back now, its fault stays until it ends.
    ReleaseStreamDecode(decoder);
    run->fault = status;
  }
  return status;
}

qv_status qv_stream_finish(qv_decoder* decoder, int flags, qv_image* image) {
  if (!decoder) return QV_ERROR_INVALID_ARGUMENT;
  if (decoder->busy) return QV_ERROR_BUSY;
  StreamRun* run = decoder->stream;
  if (!run) return Fail(decoder, QV_ERROR_INVALID_ARGUMENT, "no stream begun on the decoder");
  if (!image) return Fail(decoder, QV_ERROR_INVALID_ARGUMENT, "no image record");
  std::memset(image, 0, sizeof *image);
  if (flags & ~QV_STREAM_ACCEPT_TRUNCATED) return Fail(decoder, QV_ERROR_INVALID_ARGUMENT, "unknown stream flags");
  qv_status status = run->fault;
  if (status == QV_OK) {
    const BusyScope busy(decoder);
    status = FinishStream(decoder, run, flags, image);
  }
  const char* message = decoder->message;
  EndStream(decoder);
  decoder->message = status == QV_OK ? nullptr : message;
  return status;
}

qv_status qv_stream_cancel(qv_decoder* decoder) {
  if (!decoder) return QV_ERROR_INVALID_ARGUMENT;
  if (decoder->busy) return QV_ERROR_BUSY;
  EndStream(decoder);
  return QV_OK;
}

qv_status qv_stream_info(const qv_decoder* decoder, qv_info* info) {
  if (!decoder || !info) return QV_ERROR_INVALID_ARGUMENT;
  std::memset(info, 0, sizeof *info);
  const StreamRun* run = decoder->stream;
  if (!run) return QV_ERROR_INVALID_ARGUMENT;
  if (run->fault != QV_OK) return run->fault;
  if (!run->stream.headerKnown) {
    info->reason = "the stream's bytes end inside the header";
    return QV_ERROR_TRUNCATED;
  }
  FillInfo(run->stream.header, info);
  info->complete = 1;
  return QV_OK;
}

}  // extern "C"
