// Fuzz target: the tools' picture readers (PNG, JPEG, BMP, PNM/PAM) and the preparation before
// coding, which `cod encode` and `cod quantize` use on whatever file they are given.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "fuzz/fuzz_support.h"
#include "tools/image_io.h"
#include "tools/picture_prepare.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("picture", 0);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(size == 0 || write(fd, data, size) == ssize_t(size));
  Picture picture;
  std::string error;
  const bool read = ReadPicture("/proc/self/fd/" + std::to_string(fd), &picture, &error);
  close(fd);
  if (!read) {
    FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos);
    return 0;
  }
  FUZZ_CHECK(picture.width >= 1 && picture.height >= 1);
  FUZZ_CHECK(picture.channels == 1 || picture.channels == 3);
  FUZZ_CHECK(picture.pixels.size() == size_t(picture.width) * picture.height * picture.channels);
  FUZZ_CHECK(picture.palette.empty() || (picture.channels == 1 && picture.palette.size() <= 768 &&
                                         picture.palette.size() % 3 == 0));
  FUZZ_CHECK(picture.alpha.empty() || picture.alpha.size() == size_t(picture.width) * picture.height);
  FUZZ_CHECK(picture.width <= kMaxPictureSide && picture.height <= kMaxPictureSide);
  PrepareOptions options;
  options.background[1] = uint8_t(size);  // a coloured background now and then
  PrepareForCoding(&picture, options);
  FUZZ_CHECK(picture.alpha.empty() && (picture.channels == 1 || picture.channels == 3));
  FUZZ_CHECK(picture.pixels.size() == size_t(picture.width) * picture.height * picture.channels);
  return 0;
}
