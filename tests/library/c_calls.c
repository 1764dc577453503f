/* Calls of the interface as C makes them, with plain ints where it has enums: C may pass any int
 * value for an enum parameter, and the library must take it safely. */
#include <quorvane/quorvane.h>

qv_status DecodeWithFormatValue(qv_decoder *decoder, const unsigned char *data, size_t size, int format,
                                qv_image *image) {
  return qv_decode(decoder, data, size, format, image);
}

qv_status DecodeIntoWithFormatValue(qv_decoder *decoder, const unsigned char *data, size_t size, int format,
                                    unsigned char *out, size_t stride, size_t out_size) {
  return qv_decode_into(decoder, data, size, format, out, stride, out_size, 0);
}

const char *StatusMessageOfValue(int status) { return qv_status_message(status); }
