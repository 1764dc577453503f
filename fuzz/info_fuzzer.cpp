// Fuzz target: the header parser and `cod info`'s text and JSON printing of whatever it accepts.
#include <sys/mman.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "quorvane/quorvane.h"
#include "tools/cod_commands.h"

using namespace quorvane;

// The cod tool's error reporters, which live beside its main program.
int Complain(const std::string& file, const std::string& reason, int status) { return status; }
int UsageError(const std::string& message) { return 2; }

namespace {

// What a header that the parser accepts promises its users.
void CheckAcceptedHeader(const ImageHeader& h, uint32_t fileSize) {
  FUZZ_CHECK(h.minorVersion >= 3 && h.minorVersion <= 5);
  FUZZ_CHECK(h.colourType == kColourTypeGrey || h.colourType == kColourTypeColour);
  FUZZ_CHECK(h.levels <= kMaxLevels);
  FUZZ_CHECK(h.width >= 1 && h.height >= 1);
  const int64_t step = int64_t(1) << h.levels;
  FUZZ_CHECK(h.paddedWidth % step == 0 && h.paddedWidth >= h.width && h.paddedWidth < h.width + step);
  FUZZ_CHECK(h.paddedHeight % step == 0 && h.paddedHeight >= h.height && h.paddedHeight < h.height + step);
  FUZZ_CHECK(h.planeSamples == int64_t(h.paddedWidth) * h.paddedHeight);
  if (h.levels > 0) FUZZ_CHECK((h.paddedWidth >> h.levels) >= 2 && (h.paddedHeight >> h.levels) >= 2);
  const int64_t rowBytes = int64_t(h.width) * h.bitsPerPixel / 8;
  FUZZ_CHECK((rowBytes + h.rowPad) % 4 == 0 && h.rowPad < 4);
  FUZZ_CHECK(h.bitsSize == (rowBytes + h.rowPad) * h.height);
  FUZZ_CHECK(h.bitsSize8 == (int64_t(h.width) + h.rowPad8) * h.height && (h.width + h.rowPad8) % 4 == 0);
  for (int p = 0; p < h.planeCount(); ++p) {
    FUZZ_CHECK(h.planes[p].uncodedLevels >= 0 && h.planes[p].uncodedLevels <= h.levels);
    FUZZ_CHECK(uint64_t(h.sectionOffset[p]) + 1 + h.alphabetSize[p] <= fileSize);
    if (h.planes[p].restartOffset > 0) FUZZ_CHECK(uint32_t(h.planes[p].restartOffset) <= fileSize);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The printed header is not looked at; only the printing itself is under test.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto image = FileImage(data, size);
  ImageHeader header;
  const char* refusal = ParseImageHeader(image->data, uint32_t(size), &header);
  if (refusal) {
    FUZZ_CHECK(std::strlen(refusal) > 0 && std::strchr(refusal, '\n') == nullptr);
  } else {
    CheckAcceptedHeader(header, uint32_t(size));
  }

  // `cod info` reads its file itself: give it the bytes as an anonymous in-memory file.
  const int fd = memfd_create("cod-info", 0);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(size == 0 || write(fd, data, size) == ssize_t(size));
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int textStatus = RunInfo({path});
  const int jsonStatus = RunInfo({path, "--json"});
  close(fd);
  std::cout.flush();
  std::fflush(stdout);
  FUZZ_CHECK(textStatus == (refusal ? 1 : 0));
  // The JSON form describes, for the record, a refused file whose header still gives its size.
  qv_info info;
  qv_get_info(data, size, &info);
  FUZZ_CHECK(jsonStatus == (refusal && !info.known ? 1 : 0));
  return 0;
}
