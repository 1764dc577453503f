/* The gdk-pixbuf loader through gdk-pixbuf itself, on a private loaders cache and MIME database:
 * whole files, chunked loads, reduced sizes, damaged files, and gdk-pixbuf-thumbnailer. */
#include <string.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

#include "quorvane/quorvane.h"

static char *scratch;

typedef struct {
  char *path;
  guchar *bytes;
  gsize size;
  qv_info info;
} Sample;

static GPtrArray *samples;

static void LoadSamples(void) {
  samples = g_ptr_array_new();
  GDir *dir = g_dir_open(QV_SAMPLES_DIR, 0, NULL);
  g_assert_nonnull(dir);
  GPtrArray *names = g_ptr_array_new_with_free_func(g_free);
  for (const char *name; (name = g_dir_read_name(dir));)
    if (g_str_has_suffix(name, ".cod")) g_ptr_array_add(names, g_strdup(name));
  g_dir_close(dir);
  g_assert_cmpuint(names->len, >, 0);
  for (guint n = 0; n < names->len; ++n) {
    Sample *sample = g_new0(Sample, 1);
    sample->path = g_build_filename(QV_SAMPLES_DIR, g_ptr_array_index(names, n), NULL);
    g_assert_true(g_file_get_contents(sample->path, (char **)&sample->bytes, &sample->size, NULL));
    g_assert_cmpint(qv_get_info(sample->bytes, sample->size, &sample->info), ==, QV_OK);
    g_ptr_array_add(samples, sample);
  }
  g_ptr_array_unref(names);
}

static const Sample *SampleAt(guint n) { return g_ptr_array_index(samples, n); }

/* cod decode's picture of a file (with extra options), read back through gdk-pixbuf's PNG loader. */
static GdkPixbuf *CodDecode(const char *path, const char *options) {
  char *out = g_build_filename(scratch, "reference.png", NULL);
  char *command = g_strdup_printf("'%s' decode '%s' -o '%s' %s", QV_COD_TOOL, path, out, options);
  int status = -1;
  g_assert_true(g_spawn_command_line_sync(command, NULL, NULL, &status, NULL));
  g_assert_true(g_spawn_check_wait_status(status, NULL));
  GError *error = NULL;
  GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file(out, &error);
  g_assert_no_error(error);
  g_unlink(out);
  g_free(command);
  g_free(out);
  return pixbuf;
}

static void AssertSamePixels(GdkPixbuf *got, GdkPixbuf *want, const char *what) {
  g_assert_nonnull(got);
  const int width = gdk_pixbuf_get_width(want), height = gdk_pixbuf_get_height(want);
  if (gdk_pixbuf_get_width(got) != width || gdk_pixbuf_get_height(got) != height)
    g_error("%s: %d x %d, want %d x %d", what, gdk_pixbuf_get_width(got), gdk_pixbuf_get_height(got), width, height);
  g_assert_cmpint(gdk_pixbuf_get_n_channels(got), ==, 3);
  g_assert_false(gdk_pixbuf_get_has_alpha(got));
  const int wantChannels = gdk_pixbuf_get_n_channels(want);
  const guchar *a = gdk_pixbuf_read_pixels(got), *b = gdk_pixbuf_read_pixels(want);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        const guchar p = a[y * gdk_pixbuf_get_rowstride(got) + 3 * x + c];
        const guchar q = b[y * gdk_pixbuf_get_rowstride(want) + wantChannels * x + c];
        if (p != q) g_error("%s: pixel (%d, %d) component %d is %d, want %d", what, x, y, c, p, q);
      }
}

typedef struct {
  gsize written;          /* bytes given to the loader so far */
  gsize prepared_after;   /* bytes given when area-prepared came; 0: not yet */
  int prepared_count;
} LoadWatch;

static void OnPrepared(GdkPixbufLoader *loader, gpointer data) {
  LoadWatch *watch = data;
  ++watch->prepared_count;
  watch->prepared_after = watch->written;
}

/* Loads bytes through a GdkPixbufLoader in chunks; the pixbuf (a reference) and the close's error. */
static GdkPixbuf *LoadInChunks(const guchar *bytes, gsize size, gsize chunk, const char *type, int width, int height,
                               LoadWatch *watch, GError **error) {
  GdkPixbufLoader *loader = type ? gdk_pixbuf_loader_new_with_type(type, NULL) : gdk_pixbuf_loader_new();
  g_assert_nonnull(loader);
  if (width > 0) gdk_pixbuf_loader_set_size(loader, width, height);
  LoadWatch unused = {0, 0, 0};
  if (!watch) watch = &unused;
  g_signal_connect(loader, "area-prepared", G_CALLBACK(OnPrepared), watch);
  gboolean ok = TRUE;
  for (gsize at = 0; ok && at < size; at += chunk) {
    const gsize n = MIN(chunk, size - at);
    watch->written = at + n;
    ok = gdk_pixbuf_loader_write(loader, bytes + at, n, error);
  }
  if (ok) {
    ok = gdk_pixbuf_loader_close(loader, error);
  } else {
    gdk_pixbuf_loader_close(loader, NULL);
  }
  GdkPixbuf *pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf) g_object_ref(pixbuf);
  g_object_unref(loader);
  return pixbuf;
}

static void TestFormatIsRegistered(void) {
  GSList *formats = gdk_pixbuf_get_formats();
  GdkPixbufFormat *cod = NULL;
  for (GSList *f = formats; f; f = f->next) {
    char *name = gdk_pixbuf_format_get_name(f->data);
    if (strcmp(name, "cod") == 0) cod = f->data;
    g_free(name);
  }
  g_slist_free(formats);
  g_assert_nonnull(cod);
  char **mime_types = gdk_pixbuf_format_get_mime_types(cod);
  g_assert_cmpstr(mime_types[0], ==, "image/zyn-cod");
  g_strfreev(mime_types);
  g_assert_false(gdk_pixbuf_format_is_writable(cod));
  /* The size from the header alone. */
  const Sample *sample = SampleAt(0);
  int width = 0, height = 0;
  GdkPixbufFormat *found = gdk_pixbuf_get_file_info(sample->path, &width, &height);
  g_assert_nonnull(found);
  char *name = gdk_pixbuf_format_get_name(found);
  g_assert_cmpstr(name, ==, "cod");
  g_free(name);
  g_assert_cmpint(width, ==, (int)sample->info.width);
  g_assert_cmpint(height, ==, (int)sample->info.height);
}

static void TestWholeFilesGiveCodDecodesPixels(void) {
  for (guint n = 0; n < samples->len; ++n) {
    const Sample *sample = SampleAt(n);
    GError *error = NULL;
    GdkPixbuf *got = gdk_pixbuf_new_from_file(sample->path, &error);
    g_assert_no_error(error);
    GdkPixbuf *want = CodDecode(sample->path, "");
    AssertSamePixels(got, want, sample->path);
    g_object_unref(got);
    g_object_unref(want);
  }
}

/* Chunks of 1, 7 and 4096 bytes give the same picture, prepared once, from the decode. */
static void TestChunkedLoadsGiveTheSamePixels(void) {
  static const gsize chunks[] = {1, 7, 4096};
  for (guint n = 0; n < samples->len; ++n) {
    const Sample *sample = SampleAt(n);
    GdkPixbuf *want = CodDecode(sample->path, "");
    for (guint c = 0; c < G_N_ELEMENTS(chunks); ++c) {
      LoadWatch watch = {0, 0, 0};
      GError *error = NULL;
      GdkPixbuf *got = LoadInChunks(sample->bytes, sample->size, chunks[c], NULL, 0, 0, &watch, &error);
      g_assert_no_error(error);
      char *what = g_strdup_printf("%s in chunks of %" G_GSIZE_FORMAT, sample->path, chunks[c]);
      AssertSamePixels(got, want, what);
      g_assert_cmpint(watch.prepared_count, ==, 1);
      g_free(what);
      g_object_unref(got);
    }
    g_object_unref(want);
  }
}

/* A size asked before the load is met by the pyramid: at 1/2^s it is exactly cod decode --scale's
 * picture; any other size is gdk-pixbuf's scaling of the next larger level, at the size asked. */
static void TestReducedSizes(void) {
  for (guint n = 0; n < samples->len; ++n) {
    const Sample *sample = SampleAt(n);
    for (int shift = 1; shift <= sample->info.levels; shift += 2) {
      const unsigned long unit = 1ul << shift;
      const int width = (int)((sample->info.width + unit - 1) / unit), height = (int)((sample->info.height + unit - 1) / unit);
      GError *error = NULL;
      GdkPixbuf *got = LoadInChunks(sample->bytes, sample->size, 4096, NULL, width, height, NULL, &error);
      g_assert_no_error(error);
      char *options = g_strdup_printf("--scale 1/%lu", unit);
      GdkPixbuf *want = CodDecode(sample->path, options);
      char *what = g_strdup_printf("%s at 1/%lu", sample->path, unit);
      AssertSamePixels(got, want, what);
      g_free(what);
      g_free(options);
      g_object_unref(got);
      g_object_unref(want);
    }
    static const int boxes[][2] = {{100, 100}, {37, 300}, {1, 1}, {2000, 2000}};
    for (guint b = 0; b < G_N_ELEMENTS(boxes); ++b) {
      GError *error = NULL;
      GdkPixbuf *got = gdk_pixbuf_new_from_file_at_size(sample->path, boxes[b][0], boxes[b][1], &error);
      g_assert_no_error(error);
      const double scale = MIN((double)boxes[b][0] / sample->info.width, (double)boxes[b][1] / sample->info.height);
      g_assert_cmpint(gdk_pixbuf_get_width(got), <=, boxes[b][0]);
      g_assert_cmpint(gdk_pixbuf_get_height(got), <=, boxes[b][1]);
      g_assert_cmpfloat(ABS(gdk_pixbuf_get_width(got) - scale * sample->info.width), <=, 1.0);
      g_assert_cmpfloat(ABS(gdk_pixbuf_get_height(got) - scale * sample->info.height), <=, 1.0);
      g_object_unref(got);
    }
  }
}

/* What the library says of these bytes: its message, or null when they decode whole. */
static char *LibraryMessage(const guchar *bytes, gsize size) {
  qv_info info;
  const qv_status status = qv_get_info(bytes, size, &info);
  if (status != QV_OK && (status != QV_ERROR_TRUNCATED || !info.known)) return g_strdup(info.reason);
  qv_decoder *decoder = qv_decoder_new();
  qv_image image;
  char *message = NULL;
  if (qv_decode(decoder, bytes, size, QV_FORMAT_RGB, &image) != QV_OK) {
    message = g_strdup(qv_decoder_message(decoder));
  } else {
    if (qv_decoder_truncated(decoder)) message = g_strdup("truncated: the coded data ends before the planes do");
    qv_image_free(decoder, &image);
  }
  qv_decoder_free(decoder);
  return message;
}

/* The streaming decoder's best picture of these bytes (a cut file as far as its bytes allow), or
 * null when it gives none. */
static GdkPixbuf *StreamPicture(const guchar *bytes, gsize size) {
  qv_decoder *decoder = qv_decoder_new();
  qv_image image;
  GdkPixbuf *pixbuf = NULL;
  if (qv_stream_begin(decoder, QV_FORMAT_RGB) == QV_OK && qv_stream_feed(decoder, bytes, size) == QV_OK &&
      qv_stream_finish(decoder, QV_STREAM_ACCEPT_TRUNCATED, &image) == QV_OK) {
    pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, (int)image.width, (int)image.height);
    for (unsigned long y = 0; y < image.height; ++y)
      memcpy(gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf), image.pixels + y * image.stride,
             3 * image.width);
    qv_image_free(decoder, &image);
  }
  qv_decoder_free(decoder);
  return pixbuf;
}

static void PutLE16(guchar *at, int value) {
  at[0] = (guchar)(value & 0xff);
  at[1] = (guchar)((value >> 8) & 0xff);
}

/* Damaged files: a GError in gdk-pixbuf's domain with the library's message, through the file
 * functions (where the tag still names the format) and through a loader of this type in chunks. */
static void TestDamagedFilesGiveTheLibrarysMessage(void) {
  const Sample *sample = NULL;
  for (guint n = 0; n < samples->len; ++n)
    if (SampleAt(n)->info.version_minor == 5 && SampleAt(n)->info.colour) sample = SampleAt(n);
  g_assert_nonnull(sample);
  const gsize levels_at = 36; /* version 2.5: after the tag, uncoded levels, lengths, sizes, offsets, colour type */
  struct {
    const char *name;
    gsize keep;     /* bytes kept (0: all) */
    gsize at;       /* a 16-bit field set to value (0: none) */
    int value;
    int tag_kept;   /* the version tag is intact, so the file functions pick this loader */
  } cases[] = {
      {"the tag alone", 8, 0, 0, 1},
      {"cut in the header", 30, 0, 0, 1},
      {"cut in the band table", 200, 0, 0, 1},
      {"cut before the chroma planes", 0, 0, 0, 1},
      {"cut in the last plane's coded data", 0, 0, 0, 1},
      {"zero width", 0, 16, 0, 1},
      {"negative height", 0, 18, -5, 1},
      {"eleven levels", 0, levels_at, 11, 1},
      {"colour type 63", 0, levels_at - 2, 63, 1},
      {"version 2.6", 0, 5, '6' | ('a' << 8), 0},
      {"coding mark Y", 0, 6, 'a' | ('Y' << 8), 0},
  };
  /* The offset of plane i: y's next-plane offset (version 2.5: 32 bits at 22). */
  const guchar *b = sample->bytes;
  const gsize plane_i = b[22] | (b[23] << 8) | ((gsize)b[24] << 16) | ((gsize)b[25] << 24);
  cases[3].keep = plane_i - 1;
  cases[4].keep = sample->size - 64;
  char *path = g_build_filename(scratch, "damaged.cod", NULL);
  for (guint c = 0; c < G_N_ELEMENTS(cases); ++c) {
    const gsize size = cases[c].keep ? cases[c].keep : sample->size;
    guchar *bytes = g_memdup2(sample->bytes, sample->size);
    if (cases[c].at) PutLE16(bytes + cases[c].at, cases[c].value);
    char *want = LibraryMessage(bytes, size);
    g_assert_nonnull(want);
    g_test_message("%s: %s", cases[c].name, want);
    g_assert_true(g_file_set_contents(path, (const char *)bytes, (gssize)size, NULL));
    if (c == 3 || c == 4) {
      /* Cut inside its last plane (the rest of that plane as zeros) or before its colour planes (in
       * grey): shown as far as the bytes allow, and marked. */
      GdkPixbuf *cut = StreamPicture(bytes, size);
      g_assert_nonnull(cut);
      GError *error = NULL;
      GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file(path, &error);
      g_assert_no_error(error);
      AssertSamePixels(pixbuf, cut, cases[c].name);
      g_assert_cmpstr(gdk_pixbuf_get_option(pixbuf, "truncated"), ==, "true");
      g_object_unref(pixbuf);
      pixbuf = LoadInChunks(bytes, size, 7, "cod", 0, 0, NULL, &error);
      g_assert_no_error(error);
      AssertSamePixels(pixbuf, cut, cases[c].name);
      g_object_unref(pixbuf);
      g_object_unref(cut);
    } else if (cases[c].tag_kept) {
      GError *error = NULL;
      GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file(path, &error);
      g_assert_null(pixbuf);
      /* gdk-pixbuf puts the file's name before the loader's message. */
      g_assert_true(error->domain == GDK_PIXBUF_ERROR);
      g_assert_true(g_str_has_suffix(error->message, want));
      g_clear_error(&error);
      pixbuf = gdk_pixbuf_new_from_file_at_size(path, 64, 64, &error);
      g_assert_null(pixbuf);
      g_assert_true(g_str_has_suffix(error->message, want));
      g_clear_error(&error);
    }
    static const gsize chunks[] = {1, 7, 4096};
    for (guint k = 0; k < G_N_ELEMENTS(chunks) && c != 3 && c != 4; ++k) {
      GError *error = NULL;
      LoadWatch watch = {0, 0, 0};
      GdkPixbuf *pixbuf = LoadInChunks(bytes, size, chunks[k], "cod", 0, 0, &watch, &error);
      g_assert_nonnull(error);
      g_assert_true(error->domain == GDK_PIXBUF_ERROR);
      g_assert_cmpstr(error->message, ==, want);
      /* Nothing is shown of a file that cannot be: no prepared (black) picture. */
      g_assert_null(pixbuf);
      g_assert_cmpint(watch.prepared_count, ==, 0);
      g_clear_error(&error);
    }
    g_free(want);
    g_free(bytes);
  }
  g_unlink(path);
  g_free(path);
}

/* Every cut and many single-bit flips of a file: a picture or a GError, never a crash (the
 * sanitizer build runs this too). */
static void TestEveryDamageGivesAPictureOrAnError(void) {
  const Sample *sample = SampleAt(0);
  for (guint n = 1; n < samples->len; ++n)
    if (SampleAt(n)->size < sample->size) sample = SampleAt(n);
  int failures = 0, loads = 0;
  for (gsize keep = 0; keep < sample->size; keep += 1 + keep / 4) {
    GError *error = NULL;
    GdkPixbuf *pixbuf = LoadInChunks(sample->bytes, keep, 7, "cod", 0, 0, NULL, &error);
    g_assert_true(pixbuf || error);
    failures += error != NULL;
    ++loads;
    g_clear_error(&error);
    g_clear_object(&pixbuf);
  }
  guchar *bytes = g_memdup2(sample->bytes, sample->size);
  for (gsize bit = 5; bit < 8 * MIN(sample->size, (gsize)2048); bit += 13) {
    bytes[bit / 8] ^= (guchar)(1u << (bit % 8));
    GError *error = NULL;
    GdkPixbuf *pixbuf = LoadInChunks(bytes, sample->size, 4096, "cod", (bit % 3) ? 0 : 50, 50, NULL, &error);
    g_assert_true(pixbuf || error);
    failures += error != NULL;
    ++loads;
    g_clear_error(&error);
    g_clear_object(&pixbuf);
    bytes[bit / 8] ^= (guchar)(1u << (bit % 8));
  }
  g_free(bytes);
  g_assert_cmpint(failures, >, 0);
  g_assert_cmpint(failures, <, loads);
}

typedef struct {
  int updates;
  int shown_before_the_end;  /* area-prepared came with a picture that is not black */
  gsize written;
  gsize size;
} ProgressWatch;

static void OnProgressPrepared(GdkPixbufLoader *loader, gpointer data) {
  ProgressWatch *watch = data;
  GdkPixbuf *pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  const guchar *pixels = gdk_pixbuf_read_pixels(pixbuf);
  int lit = 0;
  for (gsize k = 0; k < gdk_pixbuf_get_byte_length(pixbuf) && !lit; ++k) lit = pixels[k] != 0;
  watch->shown_before_the_end = lit && watch->written < watch->size;
}

static void OnProgressUpdated(GdkPixbufLoader *loader, gint x, gint y, gint width, gint height, gpointer data) {
  ++((ProgressWatch *)data)->updates;
}

/* A file loaded in small pieces is shown as it arrives: the first preview prepares the pixbuf long
 * before the end, each later one updates it, and the last update is the picture. */
static void TestLoadsShowTheirProgress(void) {
  for (guint n = 0; n < samples->len; ++n) {
    const Sample *sample = SampleAt(n);
    GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("cod", NULL);
    ProgressWatch watch = {0, 0, 0, sample->size};
    g_signal_connect(loader, "area-prepared", G_CALLBACK(OnProgressPrepared), &watch);
    g_signal_connect(loader, "area-updated", G_CALLBACK(OnProgressUpdated), &watch);
    GError *error = NULL;
    for (gsize at = 0; at < sample->size; at += 256) {
      watch.written = MIN(at + 256, sample->size);
      g_assert_true(gdk_pixbuf_loader_write(loader, sample->bytes + at, watch.written - at, &error));
    }
    g_assert_true(gdk_pixbuf_loader_close(loader, &error));
    g_assert_true(watch.shown_before_the_end);
    g_assert_cmpint(watch.updates, >=, sample->info.levels);
    GdkPixbuf *want = CodDecode(sample->path, "");
    AssertSamePixels(gdk_pixbuf_loader_get_pixbuf(loader), want, sample->path);
    g_object_unref(want);
    g_object_unref(loader);
  }
}

/* A file that claims a large picture gets no picture-sized block before the library has checked its
 * header: an 8192 x 8192 colour picture is beyond the decode's memory budget, refused before any
 * pixbuf is prepared, whether the file holds its plane sections or ends after 400 bytes. */
static void TestLargeClaimsAllocateNothingFirst(void) {
  const Sample *sample = NULL;
  for (guint n = 0; n < samples->len; ++n)
    if (SampleAt(n)->info.version_minor == 5 && SampleAt(n)->info.colour) sample = SampleAt(n);
  guchar *bytes = g_memdup2(sample->bytes, sample->size);
  PutLE16(bytes + 16, 8192);
  PutLE16(bytes + 18, 8192);
  const gsize sizes[] = {400, sample->size};
  for (guint k = 0; k < G_N_ELEMENTS(sizes); ++k) {
    LoadWatch watch = {0, 0, 0};
    GError *error = NULL;
    GdkPixbuf *pixbuf = LoadInChunks(bytes, sizes[k], 4096, "cod", 0, 0, &watch, &error);
    g_assert_null(pixbuf);
    g_assert_nonnull(error);
    g_assert_cmpint(watch.prepared_count, ==, 0);
    g_test_message("8192 x 8192 claimed in %" G_GSIZE_FORMAT " bytes: %s", sizes[k], error->message);
    g_clear_error(&error);
  }
  g_free(bytes);
}

/* A file padded far beyond its coded data: the picture is there (and prepared) once the bytes it
 * needs are in, before the padding has been read; gdk_pixbuf_new_from_file reads no further. */
static void TestPaddedFilesAreReadOnlyAsFarAsNeeded(void) {
  const Sample *sample = SampleAt(0);
  const gsize padded = (gsize)40 << 20;
  guchar *bytes = g_malloc0(padded);
  memcpy(bytes, sample->bytes, sample->size);
  GdkPixbuf *want = CodDecode(sample->path, "");
  LoadWatch watch = {0, 0, 0};
  GError *error = NULL;
  GdkPixbuf *got = LoadInChunks(bytes, padded, 65536, "cod", 0, 0, &watch, &error);
  g_assert_no_error(error);
  AssertSamePixels(got, want, "padded, through a loader");
  g_assert_cmpint(watch.prepared_count, ==, 1);
  g_assert_cmpuint(watch.prepared_after, <, padded / 2);
  g_object_unref(got);
  char *path = g_build_filename(scratch, "padded.cod", NULL);
  g_assert_true(g_file_set_contents(path, (const char *)bytes, (gssize)padded, NULL));
  got = gdk_pixbuf_new_from_file(path, &error);
  g_assert_no_error(error);
  AssertSamePixels(got, want, "padded, from the file");
  g_assert_null(gdk_pixbuf_get_option(got, "truncated"));
  g_object_unref(got);
  g_object_unref(want);
  g_unlink(path);
  g_free(path);
  g_free(bytes);
}

/* gdk-pixbuf-thumbnailer, as a file manager runs it, makes its thumbnail through this loader;
 * a damaged file gives a failure and no thumbnail. */
static void TestGdkPixbufThumbnailer(void) {
  char **env = g_get_environ();
  if (QV_CHILD_PRELOAD[0]) {
    env = g_environ_setenv(env, "LD_PRELOAD", QV_CHILD_PRELOAD, TRUE);
    env = g_environ_setenv(env, "ASAN_OPTIONS", "detect_leaks=0", TRUE);
  }
  char *out = g_build_filename(scratch, "thumbnail.png", NULL);
  for (guint n = 0; n < samples->len; ++n) {
    const Sample *sample = SampleAt(n);
    char *argv[] = {(char *)"gdk-pixbuf-thumbnailer", (char *)"-s", (char *)"128", sample->path, out, NULL};
    int status = -1;
    GError *error = NULL;
    g_assert_true(g_spawn_sync(NULL, argv, env, G_SPAWN_SEARCH_PATH, NULL, NULL, NULL, NULL, &status, &error));
    g_assert_no_error(error);
    g_assert_true(g_spawn_check_wait_status(status, NULL));
    GdkPixbuf *thumbnail = gdk_pixbuf_new_from_file(out, &error);
    g_assert_no_error(error);
    g_assert_cmpint(MAX(gdk_pixbuf_get_width(thumbnail), gdk_pixbuf_get_height(thumbnail)), ==, 128);
    g_object_unref(thumbnail);
    g_unlink(out);
  }
  char *damaged = g_build_filename(scratch, "damaged.cod", NULL);
  g_assert_true(g_file_set_contents(damaged, (const char *)SampleAt(0)->bytes, 40, NULL));
  char *argv[] = {(char *)"gdk-pixbuf-thumbnailer", (char *)"-s", (char *)"128", damaged, out, NULL};
  int status = -1;
  g_assert_true(g_spawn_sync(NULL, argv, env, G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL, NULL, NULL, NULL,
                             NULL, &status, NULL));
  g_assert_false(g_spawn_check_wait_status(status, NULL));
  g_assert_false(g_file_test(out, G_FILE_TEST_EXISTS));
  g_unlink(damaged);
  g_free(damaged);
  g_free(out);
  g_strfreev(env);
}

int main(int argc, char **argv) {
  g_test_init(&argc, &argv, NULL);
  scratch = g_dir_make_tmp("pixbuf-cod-XXXXXX", NULL);
  g_assert_nonnull(scratch);
  LoadSamples();
  g_test_add_func("/pixbuf-cod/format-is-registered", TestFormatIsRegistered);
  g_test_add_func("/pixbuf-cod/whole-files", TestWholeFilesGiveCodDecodesPixels);
  g_test_add_func("/pixbuf-cod/chunked-loads", TestChunkedLoadsGiveTheSamePixels);
  g_test_add_func("/pixbuf-cod/reduced-sizes", TestReducedSizes);
  g_test_add_func("/pixbuf-cod/damaged-files", TestDamagedFilesGiveTheLibrarysMessage);
  g_test_add_func("/pixbuf-cod/every-damage", TestEveryDamageGivesAPictureOrAnError);
  g_test_add_func("/pixbuf-cod/progress", TestLoadsShowTheirProgress);
  g_test_add_func("/pixbuf-cod/large-claims", TestLargeClaimsAllocateNothingFirst);
  g_test_add_func("/pixbuf-cod/padded-files", TestPaddedFilesAreReadOnlyAsFarAsNeeded);
  g_test_add_func("/pixbuf-cod/gdk-pixbuf-thumbnailer", TestGdkPixbufThumbnailer);
  const int status = g_test_run();
  for (guint n = 0; n < samples->len; ++n) {
    Sample *sample = g_ptr_array_index(samples, n);
    g_free(sample->path);
    g_free(sample->bytes);
    g_free(sample);
  }
  g_ptr_array_unref(samples);
  g_rmdir(scratch);
  g_free(scratch);
  return status;
}
