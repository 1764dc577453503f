/* gdk-pixbuf loader for COD images (libpixbufloader-cod.so), on the library's public interface. */
#include <limits.h>
#include <string.h>

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include "quorvane/quorvane.h"

/* The bytes go to the library's streaming decoder as they arrive; the picture's size is announced
 * as soon as the header gives it, and a smaller size asked by the size callback is met with the
 * smallest pyramid level at least that large (gdk-pixbuf scales the rest). For a loader that shows
 * its progress (area-prepared, area-updated), each preview the bytes so far allow is stretched over
 * the pixbuf: grey from the luminance first, then in colour, then the picture.
 *
 * The pixbuf is made from the first preview, or from the decode's own picture, never before: a file
 * that cannot be shown leaves no (black) pixbuf behind, and nothing picture-sized is taken before
 * the library has checked the header against its limits. A cut file is shown as far as its bytes
 * allow (a colour file cut before its colour planes in grey), with the pixbuf option "truncated" set
 * to "true"; a file cut before its luminance plane begins is refused.
 *
 * A file larger than kFirstTrial is also decoded on trial at kFirstTrial bytes and at each doubling:
 * once a decode of the bytes so far has read none past them, that is the picture and the rest
 * (padding) is neither kept nor decoded. */
enum { kFirstTrial = 16 << 20 };

typedef struct {
  GdkPixbufModuleSizeFunc size_func;
  GdkPixbufModulePreparedFunc prepared_func;
  GdkPixbufModuleUpdatedFunc updated_func;
  gpointer user_data;
  GByteArray *bytes;     /* every byte so far, for the header and the trials */
  qv_decoder *stream;    /* the streaming decode, from the header on */
  GdkPixbuf *pixbuf;     /* what is shown: a preview, then the picture */
  qv_info info;
  int header_read;       /* the size is known and has been announced */
  int declined;          /* the size callback asked for nothing: the loader is about to be closed */
  int done;              /* the picture is in the pixbuf: later bytes are not needed */
  int scale_shift;
  gsize next_trial;      /* bytes at which to try the decode before the end */
} CodContext;

/* The decode's picture and the decoder that owns it, released with the pixbuf made from it. */
typedef struct {
  qv_decoder *decoder;
  qv_image image;
} Picture;

static GdkPixbufError PixbufErrorOf(qv_status status) {
  switch (status) {
    case QV_ERROR_NOT_COD:
    case QV_ERROR_UNSUPPORTED_VERSION:
      return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
    case QV_ERROR_LIMIT:
    case QV_ERROR_OUT_OF_MEMORY:
      return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    case QV_ERROR_TRUNCATED:
    case QV_ERROR_BAD_HEADER:
      return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    default:
      return GDK_PIXBUF_ERROR_FAILED;
  }
}

static gboolean Fail(GError **error, qv_status status, const char *message) {
  g_set_error_literal(error, GDK_PIXBUF_ERROR, PixbufErrorOf(status), message ? message : qv_status_message(status));
  return FALSE;
}

static CodContext *NewContext(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                              GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data) {
  CodContext *context = g_try_new0(CodContext, 1);
  if (!context) return NULL;
  context->size_func = size_func;
  context->prepared_func = prepared_func;
  context->updated_func = updated_func;
  context->user_data = user_data;
  context->bytes = g_byte_array_new();
  context->next_trial = kFirstTrial;
  return context;
}

static void FreeContext(CodContext *context) {
  if (context->pixbuf) g_object_unref(context->pixbuf);
  if (context->bytes) g_byte_array_unref(context->bytes);
  qv_decoder_free(context->stream);
  g_free(context);
}

static gpointer BeginLoad(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                          GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError **error) {
  CodContext *context = NewContext(size_func, prepared_func, updated_func, user_data);
  if (!context) Fail(error, QV_ERROR_OUT_OF_MEMORY, "not enough memory to load the picture");
  return context;
}

/* The smallest level still at least wanted_width x wanted_height: the largest such shift. */
static int ShiftFor(const qv_info *info, int wanted_width, int wanted_height) {
  int shift = 0;
  while (shift < info->levels) {
    const unsigned long unit = 1ul << (shift + 1);
    if ((info->width + unit - 1) / unit < (unsigned long)wanted_width ||
        (info->height + unit - 1) / unit < (unsigned long)wanted_height)
      break;
    ++shift;
  }
  return shift;
}

/* Shows the pixbuf: area-prepared the first time, area-updated every time. */
static void Updated(CodContext *context, int first) {
  if (first && context->prepared_func) context->prepared_func(context->pixbuf, NULL, context->user_data);
  if (context->updated_func)
    context->updated_func(context->pixbuf, 0, 0, gdk_pixbuf_get_width(context->pixbuf),
                          gdk_pixbuf_get_height(context->pixbuf), context->user_data);
}

/* A preview of the stream: its picture area (the preview holds the whole padded low band)
 * stretched over the pixbuf, which the first preview makes. */
static int OnPreview(void *user, const qv_preview *preview) {
  CodContext *context = user;
  const unsigned long unit = 1ul << context->scale_shift;
  const int width = (int)((context->info.width + unit - 1) / unit), height = (int)((context->info.height + unit - 1) / unit);
  const int first = context->pixbuf == NULL;
  if (first) {
    context->pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    if (!context->pixbuf) return 0;  /* no preview then; the picture comes at the end */
  }
  GdkPixbuf *source = gdk_pixbuf_new_from_data(preview->pixels, GDK_COLORSPACE_RGB, FALSE, 8, (int)preview->width,
                                               (int)preview->height, (int)preview->stride, NULL, NULL);
  if (!source) return 0;
  const unsigned long tile = 1ul << context->info.levels;  /* the planes are whole tiles of the coarsest band */
  const double padded_width = (double)((context->info.width + tile - 1) / tile * tile);
  const double padded_height = (double)((context->info.height + tile - 1) / tile * tile);
  const double across = padded_width / ((double)preview->width * unit), down = padded_height / ((double)preview->height * unit);
  gdk_pixbuf_scale(source, context->pixbuf, 0, 0, width, height, 0, 0, across, down, GDK_INTERP_BILINEAR);
  g_object_unref(source);
  Updated(context, first);
  return 0;
}

static void ReleasePicture(guchar *pixels, gpointer data) {
  Picture *picture = data;
  qv_image_free(picture->decoder, &picture->image);
  qv_decoder_free(picture->decoder);
  g_free(picture);
}

/* The decode's picture into the pixbuf: as the pixbuf itself when nothing is shown yet, else copied
 * over the preview shown. Takes the picture. */
static gboolean Show(CodContext *context, Picture *picture, int truncated, GError **error) {
  const int first = context->pixbuf == NULL;
  if (first) {
    context->pixbuf = gdk_pixbuf_new_from_data(picture->image.pixels, GDK_COLORSPACE_RGB, FALSE, 8,
                                               (int)picture->image.width, (int)picture->image.height,
                                               (int)picture->image.stride, ReleasePicture, picture);
    if (!context->pixbuf) {
      ReleasePicture(NULL, picture);
      return Fail(error, QV_ERROR_OUT_OF_MEMORY, "not enough memory for the picture");
    }
  } else {
    guchar *rows = gdk_pixbuf_get_pixels(context->pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(context->pixbuf);
    for (unsigned long y = 0; y < picture->image.height; ++y)
      memcpy(rows + (gsize)y * stride, picture->image.pixels + y * picture->image.stride, 3 * picture->image.width);
    ReleasePicture(NULL, picture);
  }
  if (truncated) gdk_pixbuf_set_option(context->pixbuf, "truncated", "true");
  context->done = 1;
  qv_decoder_free(context->stream);
  context->stream = NULL;
  g_byte_array_unref(context->bytes);
  context->bytes = NULL;
  Updated(context, first);
  return TRUE;
}

static Picture *NewPicture(void) {
  Picture *picture = g_try_new0(Picture, 1);
  if (picture) picture->decoder = qv_decoder_new();
  if (picture && !picture->decoder) {
    g_free(picture);
    picture = NULL;
  }
  return picture;
}

/* Once the header gives the size: checks it, announces it, takes the size asked and starts the
 * stream with every byte so far. */
static gboolean ReadHeader(CodContext *context, GError **error) {
  const qv_status status = qv_get_info(context->bytes->data, context->bytes->len, &context->info);
  if (status != QV_OK && status != QV_ERROR_TRUNCATED) return Fail(error, status, context->info.reason);
  if (!context->info.known) return TRUE;
  if ((size_t)context->info.padded_width * context->info.padded_height > QV_DEFAULT_MAX_PIXELS)
    return Fail(error, QV_ERROR_LIMIT, "image larger than the decoder's pixel limit");
  context->header_read = 1;
  gint width = (gint)context->info.width, height = (gint)context->info.height;
  if (context->size_func) context->size_func(&width, &height, context->user_data);
  if (width <= 0 || height <= 0) {
    context->declined = 1;
    return TRUE;
  }
  context->scale_shift = ShiftFor(&context->info, width, height);
  context->stream = qv_decoder_new();
  if (!context->stream) return Fail(error, QV_ERROR_OUT_OF_MEMORY, "not enough memory to decode");
  qv_set_scale(context->stream, context->scale_shift);
  if (context->prepared_func || context->updated_func) qv_set_progress(context->stream, OnPreview, context);
  const qv_status begun = qv_stream_begin(context->stream, QV_FORMAT_RGB);
  if (begun != QV_OK) return Fail(error, begun, NULL);
  const qv_status fed = qv_stream_feed(context->stream, context->bytes->data, context->bytes->len);
  return fed == QV_OK ? TRUE : Fail(error, fed, qv_decoder_message(context->stream));
}

/* A decode of the bytes so far on a decoder of its own: the picture when it read nothing past them. */
static gboolean Trial(CodContext *context, GError **error) {
  Picture *picture = NewPicture();
  if (!picture) return TRUE;  /* the stream goes on */
  qv_set_scale(picture->decoder, context->scale_shift);
  const qv_status status =
      qv_decode(picture->decoder, context->bytes->data, context->bytes->len, QV_FORMAT_RGB, &picture->image);
  if (status == QV_OK && !qv_decoder_truncated(picture->decoder)) return Show(context, picture, 0, error);
  ReleasePicture(NULL, picture);
  return TRUE;
}

static gboolean Gather(CodContext *context, const guchar *buf, gsize size, GError **error) {
  if (context->declined || context->done) return TRUE;
  if (size > UINT_MAX - context->bytes->len) return Fail(error, QV_ERROR_LIMIT, "file of 4 GiB or more");
  g_byte_array_append(context->bytes, buf, (guint)size);
  if (!context->header_read) return ReadHeader(context, error);
  const qv_status fed = qv_stream_feed(context->stream, buf, size);
  if (fed != QV_OK) return Fail(error, fed, qv_decoder_message(context->stream));
  if (context->bytes->len < context->next_trial) return TRUE;
  context->next_trial = 2 * (gsize)context->bytes->len;
  return Trial(context, error);
}

static gboolean LoadIncrement(gpointer data, const guchar *buf, guint size, GError **error) {
  return Gather(data, buf, size, error);
}

/* The end of the file: the stream's picture of whatever came, unless the picture is there already. */
static gboolean Finish(CodContext *context, GError **error) {
  if (context->declined || context->done) return TRUE;
  if (!context->header_read) {
    qv_info info;
    const qv_status status = qv_get_info(context->bytes->data, context->bytes->len, &info);
    return Fail(error, status == QV_OK ? QV_ERROR_TRUNCATED : status, info.reason);
  }
  Picture *picture = g_try_new0(Picture, 1);
  if (!picture) return Fail(error, QV_ERROR_OUT_OF_MEMORY, "not enough memory for the picture");
  picture->decoder = context->stream;  /* the picture is the stream decoder's */
  context->stream = NULL;
  const qv_status status = qv_stream_finish(picture->decoder, QV_STREAM_ACCEPT_TRUNCATED, &picture->image);
  if (status != QV_OK) {
    Fail(error, status, qv_decoder_message(picture->decoder));
    ReleasePicture(NULL, picture);
    return FALSE;
  }
  return Show(context, picture, qv_decoder_truncated(picture->decoder), error);
}

static gboolean StopLoad(gpointer data, GError **error) {
  CodContext *context = data;
  const gboolean ok = Finish(context, error);
  FreeContext(context);
  return ok;
}

/* gdk_pixbuf_new_from_file: the file read here, in pieces, only as far as the picture needs. */
static GdkPixbuf *Load(FILE *file, GError **error) {
  CodContext *context = NewContext(NULL, NULL, NULL, NULL);
  if (!context) {
    Fail(error, QV_ERROR_OUT_OF_MEMORY, "not enough memory to load the picture");
    return NULL;
  }
  guchar piece[65536];
  gboolean ok = TRUE;
  while (ok && !context->done) {
    const size_t got = fread(piece, 1, sizeof piece, file);
    if (got == 0) break;
    ok = Gather(context, piece, got, error);
  }
  if (ok && ferror(file)) ok = Fail(error, QV_ERROR_TRUNCATED, "read error");
  if (ok) ok = Finish(context, error);
  GdkPixbuf *pixbuf = ok && context->pixbuf ? g_object_ref(context->pixbuf) : NULL;
  FreeContext(context);
  return pixbuf;
}

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule *module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat *info);

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule *module) {
  module->load = Load;
  module->begin_load = BeginLoad;
  module->load_increment = LoadIncrement;
  module->stop_load = StopLoad;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat *info) {
  /* The version tags of versions 2.3 to 2.5 as the decoder reads them: bytes 4 and 6 (the separator
   * and the revision letter) are not read ('x' in the mask). */
  static GdkPixbufModulePattern signature[] = {
      {(char *)"ZYN2x3xZ", (char *)"    x x ", 100},
      {(char *)"ZYN2x4xZ", (char *)"    x x ", 100},
      {(char *)"ZYN2x5xZ", (char *)"    x x ", 100},
      {NULL, NULL, 0},
  };
  static gchar *mime_types[] = {(gchar *)"image/zyn-cod", NULL};
  static gchar *extensions[] = {(gchar *)"cod", NULL};
  info->name = (gchar *)"cod";
  info->signature = signature;
  info->description = (gchar *)"COD image";
  info->mime_types = mime_types;
  info->extensions = extensions;
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = (gchar *)"other";
}
