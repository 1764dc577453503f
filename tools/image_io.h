// Reading and writing the tools' picture files, chosen by file extension: PNG, BMP, PPM/PGM.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A picture with top-down rows. channels 1 (grey) or 3 (red, green, blue); with a palette
// (red, green, blue triplets) the single channel holds indices.
struct Picture {
  int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> palette;
};

// Reads PNG, PPM/PGM or BMP (8-bit palette or 24-bit). "-" reads standard input. An alpha channel
// is dropped; a palette image is expanded to grey or colour. On failure returns false and sets error.
bool ReadPicture(const std::string& path, Picture* picture, std::string* error);

// Writes PNG, BMP, PPM or PGM by the extension of path; "-" writes PNG to standard output.
// A regular file is written whole under a temporary name beside it and renamed, so a failure
// leaves nothing; a FIFO, a device or a terminal is written as it is. PGM holds grey pictures
// only: a picture with a pixel of colour is refused as PGM (PPM and PNM take it).
bool WritePicture(const std::string& path, const Picture& picture, std::string* error);
// The same in the given format ("png", "bmp", "ppm", "pgm" or "pnm") whatever path's extension.
bool WritePictureAs(const std::string& path, const std::string& format, const Picture& picture, std::string* error);

// Reads a whole file ("-": standard input).
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);
// Writes bytes whole or not at all ("-": standard output), as WritePicture writes a file.
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);

// Lower-case extension of path without the dot ("" when none).
std::string ExtensionOf(const std::string& path);
// True when path names an existing FIFO, pipe, terminal, console or device (/dev/null, NUL): what
// an output is written into in place.
bool IsDeviceOrPipe(const std::string& path);
// True when both paths name the same existing file.
bool SameFile(const std::string& a, const std::string& b);
