// The picture readers behind ReadPicture, one per format, and the checks they share. Each takes the
// input with its signature already read and recognised, reads no more of it than the picture needs,
// and checks every size against what the file holds before it allocates.
#pragma once

#include <cstdint>
#include <string>

#include "tools/image_io.h"
#include "tools/input_file.h"

bool DecodePng(InputFile& in, Picture* picture, std::string* error);
bool DecodeJpeg(InputFile& in, Picture* picture, std::string* error);
bool DecodeBmp(InputFile& in, Picture* picture, std::string* error);
// PBM, PGM and PPM, plain (P1 to P3) and raw (P4 to P6), and PAM (P7).
bool DecodePnm(InputFile& in, Picture* picture, std::string* error);

// The one-line message for memory that ran out while reading.
constexpr const char kReadOutOfMemory[] = "not enough memory to read the picture";

// Refuses a picture with no pixels or with a side above kMaxPictureSide, in one line that names its size.
bool CheckPictureSides(int64_t width, int64_t height, std::string* error);

// Sizes picture for width x height pixels of channels samples, with an alpha plane when asked.
// May throw std::bad_alloc.
void StartPicture(Picture* picture, int width, int height, int channels, bool alpha);

// A sample of 0 to maximum as 0 to 255, rounded to nearest.
inline uint8_t ScaleSample(uint32_t value, uint32_t maximum) {
  return uint8_t((uint64_t(value) * 255 + maximum / 2) / maximum);
}

// True when a compressed picture would take more memory than its file makes plausible (more than
// 64 bytes of picture per byte of file, above 1 MiB; any picture above 1 MiB when the length of
// the input is not known), so that its data is decoded once without being kept, to see that it is
// all there, before the picture is allocated. A damaged file that claims a large picture is then
// refused at the cost of one row; photographs compress far less than that and decode once.
bool NeedsTrialDecode(uint64_t pictureBytes, const InputFile& in);
