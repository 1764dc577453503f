/* gdk-pixbuf loader for COD images (libpixbufloader-cod.so), on the library's public interface. */
#include <limits.h>
#include <string.h>

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include "quorvane/quorvane.h"

/* The library decodes a whole file image: the bytes are gathered as they arrive, the picture's
 * size is announced (and the pixbuf prepared) as soon as the header is in, and the decode runs
 * when the last bytes are in. A smaller size asked by the size callback is met with the largest
 * pyramid level at least that large; gdk-pixbuf scales the rest. */
typedef struct {
  GdkPixbufModuleSizeFunc size_func;
  GdkPixbufModulePreparedFunc prepared_func;
  GdkPixbufModuleUpdatedFunc updated_func;
  gpointer user_data;
  GByteArray *bytes;
  GdkPixbuf *pixbuf;
  int header_read;  /* the size is known and has been announced */
  int declined;     /* the size callback asked for nothing: the loader is about to be closed */
  int scale_shift;
} CodContext;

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

static gpointer BeginLoad(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                          GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError **error) {
  CodContext *context = g_try_new0(CodContext, 1);
  (void)error;
  if (!context) return NULL;
  context->size_func = size_func;
  context->prepared_func = prepared_func;
  context->updated_func = updated_func;
  context->user_data = user_data;
  context->bytes = g_byte_array_new();
  return context;
}

/* The largest shift whose picture is at least wanted_width x wanted_height. */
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

/* Once the header is in: announces the size, takes the wanted one, prepares the pixbuf. */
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
  const unsigned long unit = 1ul << context->scale_shift;
  context->pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, (int)((info.width + unit - 1) / unit),
                                   (int)((info.height + unit - 1) / unit));
  if (!context->pixbuf) return Fail(error, QV_ERROR_OUT_OF_MEMORY, "not enough memory for the picture");
  gdk_pixbuf_fill(context->pixbuf, 0x000000ff);
  if (context->prepared_func) context->prepared_func(context->pixbuf, NULL, context->user_data);
  return TRUE;
}

static gboolean LoadIncrement(gpointer data, const guchar *buf, guint size, GError **error) {
  CodContext *context = data;
  if (context->declined) return TRUE;
  if (size > UINT_MAX - context->bytes->len)
    return Fail(error, QV_ERROR_LIMIT, "file of 4 GiB or more");
  g_byte_array_append(context->bytes, buf, size);
  return context->header_read ? TRUE : ReadHeader(context, error);
}

static gboolean Decode(CodContext *context, GError **error) {
  GdkPixbuf *pixbuf = context->pixbuf;
  qv_decoder *decoder = qv_decoder_new();
  if (!decoder) return Fail(error, QV_ERROR_OUT_OF_MEMORY, "not enough memory to decode");
  qv_set_scale(decoder, context->scale_shift);
  const qv_status status =
      qv_decode_into(decoder, context->bytes->data, context->bytes->len, QV_FORMAT_RGB, gdk_pixbuf_get_pixels(pixbuf),
                     (size_t)gdk_pixbuf_get_rowstride(pixbuf), gdk_pixbuf_get_byte_length(pixbuf), NULL);
  gboolean ok = TRUE;
  if (status != QV_OK) {
    ok = Fail(error, status, qv_decoder_message(decoder));
  } else {
    if (context->updated_func)
      context->updated_func(pixbuf, 0, 0, gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf),
                            context->user_data);
    /* A cut file decodes (the rest of its planes as zeros) and the loader keeps that picture, as
     * for other formats' cut files, but the load reports it. */
    if (qv_decoder_truncated(decoder))
      ok = Fail(error, QV_ERROR_TRUNCATED, "truncated: the coded data ends before the planes do");
  }
  qv_decoder_free(decoder);
  return ok;
}

static gboolean StopLoad(gpointer data, GError **error) {
  CodContext *context = data;
  gboolean ok = TRUE;
  if (context->declined) {
    ok = TRUE;
  } else if (!context->header_read) {
    qv_info info;
    const qv_status status = qv_get_info(context->bytes->data, context->bytes->len, &info);
    ok = Fail(error, status == QV_OK ? QV_ERROR_TRUNCATED : status, info.reason);
  } else if (context->pixbuf) {
    ok = Decode(context, error);
  }
  if (context->pixbuf) g_object_unref(context->pixbuf);
  g_byte_array_unref(context->bytes);
  g_free(context);
  return ok;
}

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule *module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat *info);

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule *module) {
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
