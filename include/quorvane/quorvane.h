/* Quorvane: decoding of COD images (versions 2.3 to 2.5), the public C interface.
 *
 * A COD file holds one image, grey or colour (the YIQ model), each plane a subband pyramid of up
 * to 10 levels coded with zero trees and an adaptive arithmetic code. This library decodes a whole
 * file image held in memory into pixel rows in the caller's format, optionally reduced to a
 * 256-colour palette (median cut, with or without Floyd-Steinberg dithering), optionally stopping
 * at a reduced size, with a callback per pyramid level that sees the preview at that level.
 *
 * Contracts that hold for every function:
 * - No global state: every decoder object is independent; different objects may be used on
 *   different threads at the same time. One object is used by one thread at a time.
 * - Input bytes are never written and never read past `size`; the caller owes no trailer.
 * - Sizes taken from a file are checked against the decoder's limits before anything large is
 *   allocated. The defaults refuse images whose padded planes exceed QV_DEFAULT_MAX_PIXELS samples.
 * - The memory limit is a hard cap: the bytes a decoder holds through its allocator at any moment
 *   (see qv_set_limits) never pass it; a block that would pass it is not asked for, and the call
 *   fails with QV_ERROR_LIMIT.
 * - A failed call leaves nothing allocated and the output buffer's contents unspecified. After a
 *   successful decode the decoder keeps up to 6 of its blocks of 1 MiB or more for the next
 *   decode (counted in the cap, and given back first when a block would pass it);
 *   qv_decoder_trim, qv_decoder_free and any failed decode give them back.
 * - Every enum and integer argument is checked: a value outside the documented ones is refused
 *   with QV_ERROR_INVALID_ARGUMENT and changes nothing (qv_status_message answers
 *   "unknown status").
 * - Pixel rows are top-down (the first row of the buffer is the top of the picture). Only the
 *   rows' pixel bytes are written; bytes between rows (a stride beyond the row) are left alone.
 *
 * Binary compatibility: the version's major number is the ABI (libquorvane.so.1); within it no
 * function is removed or changed and every structure keeps its size. Structures that cross the
 * interface end in reserved fields, which a later 1.x version may give a meaning in place: the
 * library zeroes them in what it fills (qv_info, qv_preview, qv_image); a caller zeroes them in
 * what it passes in (qv_allocator: an initializer such as {alloc, release, opaque} or a memset
 * does).
 *
 * Files that are still arriving decode through the qv_stream_* functions, with previews as the
 * bytes allow and the picture the bytes allow when they stop early.
 *
 * Non-goals: encoding, animation, colour management.
 * The interface is C89; it uses only <stddef.h>.
 */
#ifndef QUORVANE_QUORVANE_H
#define QUORVANE_QUORVANE_H

#include <stddef.h>

#if defined(QUORVANE_STATIC)
#define QV_API
#elif defined(_WIN32)
#if defined(QUORVANE_BUILDING_LIBRARY)
#define QV_API __declspec(dllexport)
#else
#define QV_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define QV_API __attribute__((visibility("default")))
#else
#define QV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define QV_VERSION_MAJOR 1
#define QV_VERSION_MINOR 0
#define QV_VERSION_PATCH 0

/* A size_t constant, written so that C++ consumers with -Wold-style-cast see no C cast. */
#ifdef __cplusplus
#define QV_SIZE(n) static_cast<size_t>(n)
#else
#define QV_SIZE(n) ((size_t)(n))
#endif

/* Default limits of qv_set_limits, the browser module's budget: every picture that a file under
 * 80000 bytes can sensibly hold (below 0.01 bit a pixel little is left of a picture).
 * Padded samples of one plane: 64 megapixels, the padded planes of an 8000 x 8000 picture. */
#define QV_DEFAULT_MAX_PIXELS (QV_SIZE(64) * 1024 * 1024)
/* Working memory of a decode at its peak (planes, rows, buffers, tables): 512 MiB, enough for an
 * 8000 x 6000 colour picture with palette output and progress callbacks. */
#define QV_DEFAULT_MAX_MEMORY (QV_SIZE(512) * 1024 * 1024)

/* Result codes: one per kind of fault. qv_status_message gives a fixed text for each;
 * qv_decoder_message the one-line reason of the decoder's last failure. */
typedef enum qv_status {
  QV_OK = 0,
  QV_ERROR_INVALID_ARGUMENT = 1,   /* a null pointer, unknown format, stride or buffer that cannot hold the rows */
  QV_ERROR_TRUNCATED = 2,          /* the bytes end inside the header or before a plane section starts */
  QV_ERROR_NOT_COD = 3,            /* no COD version tag at the start */
  QV_ERROR_UNSUPPORTED_VERSION = 4,/* a COD version other than 2.3, 2.4, 2.5, or a plane coding other than Z */
  QV_ERROR_BAD_HEADER = 5,         /* header values that no decodable file has (colour type, levels, sizes) */
  QV_ERROR_LIMIT = 6,              /* beyond the decoder's limits (qv_set_limits) */
  QV_ERROR_OUT_OF_MEMORY = 7,      /* the allocator returned null */
  QV_ERROR_STOPPED = 8,            /* the progress callback asked to stop; the output is incomplete */
  QV_ERROR_BUSY = 9                /* the decoder is decoding: a call on it from inside its progress callback */
} qv_status;

/* Pixel formats of the output rows. RGB and BGR are 3 bytes a pixel, RGBA and BGRA 4 (alpha 255),
 * GREY 1 (colour images are converted with weights 299, 587, 114 per 1000, rounded), INDEXED 1 (a
 * palette index; only with palette output, see qv_set_palette). */
typedef enum qv_format {
  QV_FORMAT_RGB = 0,
  QV_FORMAT_RGBA = 1,
  QV_FORMAT_BGR = 2,
  QV_FORMAT_BGRA = 3,
  QV_FORMAT_GREY = 4,
  QV_FORMAT_INDEXED = 5
} qv_format;

/* What the first bytes of a file say. */
typedef struct qv_info {
  int known;              /* 1 when the fields below up to levels are read from the header */
  int complete;           /* 1 when the header and every plane section lie inside the bytes given and check */
  unsigned long width;    /* the picture's size in pixels */
  unsigned long height;
  int colour;             /* 1: colour (planes y, i, q); 0: grey (plane y) */
  int version_minor;      /* 3, 4 or 5: version 2.3, 2.4 or 2.5 */
  int levels;             /* pyramid levels, 0 to 10; reduced sizes are 1/2 ... 1/2^levels */
  unsigned long padded_width; /* the planes' size: width and height rounded up to a multiple of 2^levels */
  unsigned long padded_height;
  const char *reason;     /* when complete is 0: why, one line (static storage); else null */
  unsigned long reserved[8]; /* zero */
} qv_info;

/* (major << 16) | (minor << 8) | patch of the library that is running. */
QV_API unsigned qv_version(void);

/* Fixed text for a result code; never null. */
QV_API const char *qv_status_message(qv_status status);

/* Reads what the first `size` bytes of a file say, without decoding. QV_OK when the whole header
 * and the plane sections check (info->complete 1); otherwise the code of the first fault, with
 * info->reason set and the fields known so far filled (info->known says whether the size is). With
 * QV_ERROR_TRUNCATED more bytes may help. info must not be null. */
QV_API qv_status qv_get_info(const unsigned char *data, size_t size, qv_info *info);

/* The decoder: settings, limits and the reason of its last failure. */
typedef struct qv_decoder qv_decoder;

/* Memory for a decoder and its decodes: alloc returns at least `bytes` bytes aligned for any
 * type, or null; release gets back exactly what alloc gave, with the same size. */
typedef struct qv_allocator {
  void *(*alloc)(void *opaque, size_t bytes);
  void (*release)(void *opaque, void *block, size_t bytes);
  void *opaque;
  void *reserved[4];      /* set to null */
} qv_allocator;

/* A new decoder with the default settings (true colour, no previews, full size, default limits),
 * using malloc and free; null when there is no memory. */
QV_API qv_decoder *qv_decoder_new(void);
/* The same with the caller's allocator (copied; both functions must be set); null on failure. */
QV_API qv_decoder *qv_decoder_new_with_allocator(const qv_allocator *allocator);
/* Releases the decoder and everything it holds; null is ignored, and so is a call from inside the
 * decoder's own progress callback. */
QV_API void qv_decoder_free(qv_decoder *decoder);

/* The setters below return QV_OK, QV_ERROR_INVALID_ARGUMENT for a null decoder or a value they do
 * not take (the setting is then left as it was), or QV_ERROR_BUSY inside the progress callback. */

/* Largest padded width x height (samples of one plane), and most bytes the decoder may hold through
 * its allocator at any moment: its own record, the blocks it keeps between decodes, every working
 * buffer of a decode (planes, rows, previews, palette, the worker threads' state) and the picture of
 * qv_decode until qv_image_free. 0 keeps the current value. A file whose planes pass max_pixels, or
 * whose decode the library reckons to need more than max_memory, is refused with QV_ERROR_LIMIT
 * before its planes are allocated; a decode that would pass max_memory all the same fails with
 * QV_ERROR_LIMIT without asking for the block (a limit below the decoder's own record, a few
 * kilobytes, lets no block through). */
QV_API qv_status qv_set_limits(qv_decoder *decoder, size_t max_pixels, size_t max_memory);

/* Palette output: when enable is 1 a colour image is reduced to a 256-colour palette designed for
 * it (median cut), with Floyd-Steinberg dithering when dither is 1, exactly as the viewer does on a
 * 256-colour display; a grey image keeps its grey ramp. The output then holds palette colours (or
 * indices with QV_FORMAT_INDEXED). Default: off, dither 1. */
QV_API qv_status qv_set_palette(qv_decoder *decoder, int enable, int dither);  /* each 0 or 1 */

/* Reduced-size decode: scale_shift s (0 to 10) gives the picture at 1/2^s of its size,
 * ceil(width / 2^s) x ceil(height / 2^s), from the pyramid level that has that size: the same pixels
 * as the preview at that level, cropped to the picture. Values beyond a file's levels are limited
 * to its levels. */
QV_API qv_status qv_set_scale(qv_decoder *decoder, int scale_shift);

/* One preview of a progressive decode: the picture after `level` of `levels` pyramid levels are
 * undone, at 1/2^(levels - level) of the padded size (previews show the whole padded low band, as
 * the viewer stretches it over its window). Rows top-down, `stride` bytes apart, in the decode's
 * format; QV_FORMAT_INDEXED gives RGB previews (grey images too). Previews are never quantized:
 * with palette output they are the true-colour (or grey) pictures of their levels, and only the
 * final picture is reduced to the palette. */
typedef struct qv_preview {
  int level;
  int levels;
  unsigned long width;
  unsigned long height;
  qv_format format;
  const unsigned char *pixels;
  size_t stride;
  unsigned long reserved[4]; /* zero */
} qv_preview;

/* Called before each level is undone (level 0 to levels - 1), on the thread that called the decode
 * (never on a worker thread); the pixels are valid only during the call. Return 0 to go on,
 * nonzero to stop the decode (it then fails with QV_ERROR_STOPPED).
 * Inside the callback the decoder is busy: every call on it that would change it or decode
 * (qv_set_*, qv_decode, qv_decode_into, qv_decoder_trim) returns QV_ERROR_BUSY and changes nothing,
 * and qv_decoder_free does nothing; qv_output_size, qv_decoder_message, qv_decoder_truncated and
 * qv_image_free (of an earlier picture) work as ever. Other decoders may be used freely, this
 * thread's too. */
typedef int (*qv_progress_fn)(void *user, const qv_preview *preview);
/* Sets the progress callback (null: none, the default). The decode uses the callback that was set
 * when it began. */
QV_API qv_status qv_set_progress(qv_decoder *decoder, qv_progress_fn callback, void *user);

/* Largest thread count of qv_set_threads. */
#define QV_MAX_THREADS 64

/* Threads a decode may use, the calling thread included: 1 (the default) decodes on the calling
 * thread alone; 0 takes as many as the processors this process may run on (its affinity mask on
 * Linux, the process affinity on Windows, else the processors the system reports); more than
 * QV_MAX_THREADS is limited to it; a negative count is refused. The output is the same, byte for byte, for every count. With
 * more than one, the decoder starts its worker threads at its first decode and keeps them (idle
 * between decodes, after a brief spin) until qv_decoder_free or until the count changes; their
 * stacks and bookkeeping come from the system, not the decoder's allocator, which the workers call
 * one at a time (the allocator need not be thread-safe). When the threads cannot be started, the
 * decode runs on the calling thread. A decoder is still used by one thread at a time. */
QV_API qv_status qv_set_threads(qv_decoder *decoder, int threads);

/* The size of the output of a decode of this file with the decoder's current scale. */
QV_API qv_status qv_output_size(const qv_decoder *decoder, const unsigned char *data, size_t size,
                                unsigned long *width, unsigned long *height);

/* Decodes the whole file image `data` (size bytes) into `out`, rows of the output width in `format`,
 * `stride` bytes apart (at least width x bytes per pixel), out_size bytes in all (at least
 * stride x (height - 1) + width x bytes per pixel). palette receives 256 x 3 bytes (red, green,
 * blue) when it is not null and the output has a palette (palette output or a grey image); else
 * it is left alone. */
QV_API qv_status qv_decode_into(qv_decoder *decoder, const unsigned char *data, size_t size, qv_format format,
                                unsigned char *out, size_t stride, size_t out_size, unsigned char *palette);

/* A decoded picture owned by the library. */
typedef struct qv_image {
  unsigned long width;
  unsigned long height;
  qv_format format;
  size_t stride;             /* width x bytes per pixel: rows are packed */
  unsigned char *pixels;
  unsigned char palette[768];/* red, green, blue; valid when has_palette is 1 */
  int has_palette;
  unsigned long reserved[8]; /* zero */
} qv_image;

/* qv_decode_into into a buffer the library allocates with the decoder's allocator; release it with
 * qv_image_free on the same decoder. On failure image->pixels is null. */
QV_API qv_status qv_decode(qv_decoder *decoder, const unsigned char *data, size_t size, qv_format format,
                           qv_image *image);
/* Gives the pixels of an image from qv_decode back to the decoder's allocator (they are not kept
 * for later decodes); the image's pixels become null. */
QV_API void qv_image_free(qv_decoder *decoder, qv_image *image);
/* Gives the blocks the decoder keeps between decodes back to its allocator. */
QV_API qv_status qv_decoder_trim(qv_decoder *decoder);

/* The one-line reason of the decoder's last failure (static storage), or null after a success. */
QV_API const char *qv_decoder_message(const qv_decoder *decoder);
/* 1 when the decoder's last decode needed bytes beyond those given: the file was cut before its
 * planes ended, and the rest of them decoded as zeros (or, for a stream finished with
 * QV_STREAM_ACCEPT_TRUNCATED, a plane whose section had not begun is zero). 0 otherwise: the pixels
 * are then those of the whole file, whatever followed the bytes given. */
QV_API int qv_decoder_truncated(const qv_decoder *decoder);

/* Decoding while the bytes arrive.
 *
 * qv_stream_begin starts a stream on the decoder, to be decoded in `format` with the decoder's
 * settings (palette, scale, threads, limits, progress callback), which stay as they are until the
 * stream ends (qv_set_* return QV_ERROR_BUSY meanwhile); qv_stream_feed hands it the file's bytes
 * in order, in pieces of any size as they come (the library keeps a copy); qv_stream_finish says
 * that no more will come and gives the picture. Inside qv_stream_feed the decoder decodes as far
 * as the bytes so far allow, each symbol once: the whole work of a file fed in pieces, however
 * small, stays close to that of qv_decode on the whole file.
 *
 * Previews: inside qv_stream_feed (and qv_stream_finish, for those the last bytes allow) the
 * progress callback sees the preview of every level the bytes so far complete, in level order. A
 * colour file holds its luminance (plane y) first: until the first band of every plane has
 * arrived, the previews of the levels whose luminance is complete come from it alone, grey (in
 * the stream's format); once the colour planes arrive the previews start again at level 0, in
 * colour, and are then those of qv_decode, byte for byte, each level once. A file whose bytes come
 * at once shows only the colour ones; a grey file shows qv_decode's. The callback runs on the
 * thread that fed the bytes; returning nonzero stops the stream (QV_ERROR_STOPPED). Inside it the
 * decoder is busy: every qv_stream_* call, qv_decode and qv_decode_into on it return
 * QV_ERROR_BUSY; other decoders may be used.
 *
 * The picture of qv_stream_finish is that of qv_decode on the bytes given, in every format, thread
 * count, scale and palette setting, with the same truncation flag. With QV_STREAM_ACCEPT_TRUNCATED
 * a file that ends early (a transfer that stopped) still gives the best picture its bytes allow as
 * soon as its header and the start of plane y are there: what the planes' bytes decode to, zero
 * for the rest, colour planes whose section has not begun zero (a grey picture), with
 * qv_decoder_truncated 1 unless the missing bytes could not have changed it (a restart stream that
 * the plane never reached). Without the flag such bytes are refused as qv_decode refuses them
 * (QV_ERROR_TRUNCATED until every plane section has begun).
 *
 * Faults: a fault of the file (QV_ERROR_NOT_COD from the first 8 bytes, a bad or unsupported
 * header, limits, memory, a stop) is returned by the qv_stream_feed that finds it and by every
 * later call on the stream, until qv_stream_finish (which returns it too) or qv_stream_cancel ends
 * the stream. Feeding or finishing a decoder with no stream returns QV_ERROR_INVALID_ARGUMENT; so
 * does a call with a wrong argument (null bytes, unknown flags, a null image), which leaves the
 * stream as it was. One stream per decoder at a time: qv_stream_begin drops any stream under way,
 * qv_decoder_free too; while a stream is under way qv_decode and qv_decode_into on the same
 * decoder return QV_ERROR_BUSY. After qv_stream_finish the decoder may begin another stream or
 * decode. */
#define QV_STREAM_ACCEPT_TRUNCATED 1

/* Starts a stream (dropping one under way). QV_ERROR_INVALID_ARGUMENT for an unknown format. */
QV_API qv_status qv_stream_begin(qv_decoder *decoder, qv_format format);
/* The next `size` bytes of the file (data may be null when size is 0). QV_OK, or the stream's fault. */
QV_API qv_status qv_stream_feed(qv_decoder *decoder, const unsigned char *data, size_t size);
/* Ends the stream: its picture into image as qv_decode gives it (release it with qv_image_free), or
 * the fault; flags 0 or QV_STREAM_ACCEPT_TRUNCATED. The stream is over either way, unless the call
 * was refused for its arguments. */
QV_API qv_status qv_stream_finish(qv_decoder *decoder, int flags, qv_image *image);
/* Drops the stream under way, if any, with all it holds. QV_ERROR_BUSY inside its progress callback. */
QV_API qv_status qv_stream_cancel(qv_decoder *decoder);
/* What the stream's header says, once its bytes hold it and the start of plane y (info->complete
 * 1): QV_OK; QV_ERROR_TRUNCATED before; the stream's fault after one. */
QV_API qv_status qv_stream_info(const qv_decoder *decoder, qv_info *info);

#ifdef __cplusplus
}
#endif

#endif /* QUORVANE_QUORVANE_H */
