// A second, deliberately plain COD decoder for differential tests: every step of the format written
// out literally, slow on purpose, sharing no code with the decoder in codec/ and reconstruct/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ReferenceImage {
  // Null when the file decoded; otherwise why the reference refused it.
  const char* refusal = nullptr;
  int32_t width = 0, height = 0;
  int bytesPerPixel = 0;  // 1 grey, 3 colour
  int rowPad = 0;         // bytes after each row's pixels; left 0 here
  // height rows of width * bytesPerPixel bytes followed by rowPad bytes; row 0 is plane row 0.
  // 24-bit pixels are blue, green, red for 2.4 and 2.5 files and red, green, blue for 2.3 files.
  std::vector<uint8_t> rows;
  // Each decoded plane's coefficients before reconstruction (paddedHeight rows of paddedWidth), for
  // locating a disagreement.
  std::vector<int16_t> coefficients[3];
  int32_t paddedWidth = 0, paddedHeight = 0;
  // How often the decode took each path that a differential test should reach.
  struct Paths {
    long symbols = 0, halvings = 0, modelExchanges = 0;
    long approximationEnds = 0, restarts = 0, emptyRestarts = 0, earlyPlaneEnds = 0;
    long zeroTreeRoots = 0, pendingZeros = 0, marksClearedAtEnd = 0, decodedPendingLevels = 0;
    long synthesizedLevels = 0, interpolatedLevels = 0;
    long clampedSums = 0, clampedChroma = 0, midrangeBytes = 0;
  } paths;
};

// image holds the file's fileSize bytes followed by 2048 zero bytes; bytes past those read as 0.
ReferenceImage ReferenceDecode(const uint8_t* image, size_t fileSize);
