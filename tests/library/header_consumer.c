/* Compiled as C and as C++ in every standard by header_consumers.cmake: the public header must
 * build without a warning at the strictest settings a consumer may choose, its macros included. */
#include <quorvane/quorvane.h>

#include <string.h>

static int Report(void *user, const qv_preview *preview) {
  (void)user;
  return preview->level > preview->levels;
}

int main(void) {
  static const unsigned char start[4] = {'Z', 'Y', 'N', '2'};
  qv_info info;
  qv_allocator allocator;
  qv_image image;
  qv_decoder *decoder = qv_decoder_new();
  size_t limits[2];
  unsigned version = qv_version();
  qv_format format = QV_FORMAT_RGB;
  memset(&info, 0, sizeof info);
  memset(&allocator, 0, sizeof allocator);
  memset(&image, 0, sizeof image);
  limits[0] = QV_DEFAULT_MAX_PIXELS;
  limits[1] = QV_DEFAULT_MAX_MEMORY;
  qv_set_limits(decoder, limits[0], limits[1]);
  qv_set_threads(decoder, QV_MAX_THREADS);
  qv_set_progress(decoder, Report, decoder);
  if (qv_get_info(start, sizeof start, &info) == QV_ERROR_TRUNCATED) format = QV_FORMAT_GREY;
  qv_decoder_free(decoder);
  return version == ((QV_VERSION_MAJOR << 16) | (QV_VERSION_MINOR << 8) | QV_VERSION_PATCH) &&
                 format != QV_FORMAT_INDEXED
             ? 0
             : 1;
}
