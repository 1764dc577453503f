/* gdk-pixbuf loader for COD images (libpixbufloader-cod.so), on the library's public interface. */
#include <limits.h>
#include <string.h>

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include "quorvane/quorvane.h"

/* The library decodes a whole file image: the bytes are gathered as they arrive and the picture's
 * size is announced as soon as the header gives it. A smaller size asked by the size callback is met
 * with the smallest pyramid level at least that large; gdk-pixbuf scales the rest.
 *
 * The pixbuf is made from the decode's own picture once the decode has succeeded, so that a file
 * that cannot be shown never leaves a prepared (black) pixbuf behind and no picture-sized block is
 * taken before the library has checked the header against its limits. A file cut inside its last
 * plane decodes (the rest of the plane as zeros) and is shown, with the pixbuf option "truncated"
 * set to "true"; a file cut before its last plane section begins is refused.
 *
 * A file larger than kFirstTrial is tried before its end, at kFirstTrial bytes and at each doubling:
 * once a decode of the bytes so far has read none past them, the rest (padding) is not kept. */
enum { kFirstTrial = 16 << 20 };

typedef struct {
  GdkPixbufModuleSizeFunc size_func;
  GdkPixbufModulePreparedFunc prepared_func;
  GdkPixbufModuleUpdatedFunc updated_func;
  gpointer user_data;
  GByteArray *bytes;
  GdkPixbuf *pixbuf;  /* the decoded picture, once there is one */
  int header_read;    /* the size is known and has been announced */
  int declined;       /* the size callback asked for nothing: the loader is about to be closed */
  int scale_shift;
  gsize next_trial;   /* gathered bytes at which to try the decode before the end */
} CodContext;

/* The decode's picture and the decoder that owns it, released with the pixbuf. */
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

/* Once the header gives the size: checks it, announces it and takes the size asked. */
static gboolean ReadHeader(CodContext *context, GError **error) {
  qv_info info;
  const qv_status status = qv_get_info(context->bytes->data, context->bytes->len, &info);
  if (status != QV_OK && status != QV_ERROR_TRUNCATED) return Fail(error, status, info.reason);
  if (!info.known) return TRUE;
  if ((size_t)info.padded_width * info.padded_height > QV_DEFAULT_MAX_PIXELS)
    return Fail(error, QV_ERROR_LIMIT, "image larger than the decoder's pixel limit");
  context->header_read = 1;
  gint width = (gint)info.width, height = (gint)info.height;
  if (context->size_func) context->size_func(&width, &height, context->user_data);
  if (width <= 0 || height <= 0) {
    context->declined = 1;
    return TRUE;
  }
  context->scale_shift = ShiftFor(&info, width, height);
  return TRUE;
}

static void ReleasePicture(guchar *pixels, gpointer data) {
  Picture *picture = data;
  qv_image_free(picture->decoder, &picture->image);
  qv_decoder_free(picture->decoder);
  g_free(picture);
}

/* Decodes the bytes gathered so far. At the end of the file a cut file's picture is kept; before
 * it, a decode that reads past the bytes leaves *shown 0 and waits for more. */
static gboolean Decode(CodContext *context, gboolean at_end, GError **error) {
  Picture *picture = g_try_new0(Picture, 1);
  if (picture) picture->decoder = qv_decoder_new();
  if (!picture || !picture->decoder) {
    g_free(picture);
    return Fail(error, QV_ERROR_OUT_OF_MEMORY, "not enough memory to decode");
  }
  qv_set_scale(picture->decoder, context->scale_shift);
  const qv_status status =
      qv_decode(picture->decoder, context->bytes->data, context->bytes->len, QV_FORMAT_RGB, &picture->image);
  const int truncated = status == QV_OK && qv_decoder_truncated(picture->decoder);
  gboolean ok = TRUE;
  if (status != QV_OK) {
    if (at_end || status != QV_ERROR_TRUNCATED) ok = Fail(error, status, qv_decoder_message(picture->decoder));
  } else if (!truncated || at_end) {
    context->pixbuf = gdk_pixbuf_new_from_data(picture->image.pixels, GDK_COLORSPACE_RGB, FALSE, 8,
                                               (int)picture->image.width, (int)picture->image.height,
                                               (int)picture->image.stride, ReleasePicture, picture);
    if (!context->pixbuf) {
      ok = Fail(error, QV_ERROR_OUT_OF_MEMORY, "not enough memory for the picture");
    } else {
      picture = NULL;  /* the pixbuf's now */
      if (truncated) gdk_pixbuf_set_option(context->pixbuf, "truncated", "true");
    }
  }
  if (picture) ReleasePicture(NULL, picture);
  if (context->pixbuf) {
    /* The bytes beyond are not needed. */
    g_byte_array_unref(context->bytes);
    context->bytes = NULL;
    if (context->prepared_func) context->prepared_func(context->pixbuf, NULL, context->user_data);
    if (context->updated_func)
      context->updated_func(context->pixbuf, 0, 0, gdk_pixbuf_get_width(context->pixbuf),
                            gdk_pixbuf_get_height(context->pixbuf), context->user_data);
  }
  return ok;
}

static gboolean Gather(CodContext *context, const guchar *buf, gsize size, GError **error) {
  if (context->declined || context->pixbuf) return TRUE;
  if (size > UINT_MAX - context->bytes->len) return Fail(error, QV_ERROR_LIMIT, "file of 4 GiB or more");
  g_byte_array_append(context->bytes, buf, (guint)size);
  if (!context->header_read) return ReadHeader(context, error);
  if (context->bytes->len < context->next_trial) return TRUE;
  context->next_trial = 2 * (gsize)context->bytes->len;
  return Decode(context, FALSE, error);
}

static gboolean LoadIncrement(gpointer data, const guchar *buf, guint size, GError **error) {
  return Gather(data, buf, size, error);
}

/* The end of the file: the decode of whatever was gathered, unless the picture is already there. */
static gboolean Finish(CodContext *context, GError **error) {
  if (context->declined || context->pixbuf) return TRUE;
  if (!context->header_read) {
    qv_info info;
    const qv_status status = qv_get_info(context->bytes->data, context->bytes->len, &info);
    return Fail(error, status == QV_OK ? QV_ERROR_TRUNCATED : status, info.reason);
  }
  return Decode(context, TRUE, error);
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
  while (ok && !context->pixbuf) {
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
