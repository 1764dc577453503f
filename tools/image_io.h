// Reading and writing the tools' picture files: PNG, JPEG, BMP and PPM/PGM/PBM/PAM in, by their
// first bytes; PNG, BMP and PPM/PGM out, by file extension.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The largest picture side the readers take: the COD header holds sides as 16-bit signed numbers.
constexpr int kMaxPictureSide = 32767;

// A picture with top-down rows. channels 1 (grey) or 3 (red, green, blue); with a palette
// (red, green, blue triplets) the single channel holds indices. alpha, when not empty, holds one
// opacity sample per pixel (0 transparent, 255 opaque) in the same order.
struct Picture {
  int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> palette;
  std::vector<uint8_t> alpha;
};

// Reads a PNG, JPEG, BMP, PNM (PBM, PGM, PPM, plain or raw) or PAM picture, recognised by its first
// bytes; "-" reads standard input. Samples of more than 8 bits are scaled to 8; a palette picture
// is expanded to grey or colour; transparency is returned in picture->alpha (see PrepareForCoding
// in tools/picture_prepare.h). Every size is checked before the memory for it is taken, and a file
// is read no further than its picture needs. On failure returns false and sets error to one line;
// "not enough memory to read the picture" when memory ran out.
bool ReadPicture(const std::string& path, Picture* picture, std::string* error);
// Makes ReadPicture refuse, before it allocates, a picture of more than `pixels` pixels (0: none;
// the sides are always limited to kMaxPictureSide).
void SetMaxPicturePixels(uint64_t pixels);

// Writes PNG, BMP, PPM or PGM by the extension of path; "-" writes PNG to standard output.
// A regular file is written whole under a temporary name beside it and renamed, so a failure
// leaves nothing; a FIFO, a device or a terminal is written as it is. PGM holds grey pictures
// only: a picture with a pixel of colour is refused as PGM (PPM and PNM take it).
bool WritePicture(const std::string& path, const Picture& picture, std::string* error);
// The same in the given format ("png", "bmp", "ppm", "pgm" or "pnm") whatever path's extension.
bool WritePictureAs(const std::string& path, const std::string& format, const Picture& picture, std::string* error);

// What ReadWholeFile checks while it reads: the first signatureBytes bytes (fewer when the file is
// shorter) go to accept before the rest is read, and a file of more than maxBytes bytes is refused
// with tooLarge as soon as its byte maxBytes + 1 arrives.
struct ReadLimits {
  size_t signatureBytes = 0;
  // Returns null to go on reading, else the one-line reason for refusing the file.
  const char* (*accept)(const uint8_t* start, size_t length) = nullptr;
  uint64_t maxBytes = UINT64_MAX;
  const char* tooLarge = "file too large";
};

// Reads a whole file ("-": standard input), within limits when they are given.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error,
                   const ReadLimits& limits = ReadLimits());
// Writes bytes whole or not at all ("-": standard output), as WritePicture writes a file.
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);

// Lower-case extension of path without the dot ("" when none).
std::string ExtensionOf(const std::string& path);
// True when path names an existing FIFO, pipe, terminal, console or device (/dev/null, NUL): what
// an output is written into in place.
bool IsDeviceOrPipe(const std::string& path);
// True when both paths name the same existing file.
bool SameFile(const std::string& a, const std::string& b);
