// JPEG for builds without libjpeg: reading is refused with a message that names the formats this
// build does read.
#include "tools/image_io_backend.h"
#include "tools/picture_readers.h"

bool DecodeJpeg(InputFile&, Picture*, std::string* error) {
  return Fail(error, "this build reads no JPEG files; use BMP, PPM or PGM");
}
