// The parts of image_io that depend on the build: PNG writing and the file-system steps of an atomic
// write. image_io_posix.cpp / image_io_win32.cpp and png_libpng.cpp / png_stored.cpp implement them;
// the build picks one of each (and the readers of PNG and JPEG, declared in picture_readers.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/image_io.h"

// Sets error and returns false, so that a failure is one line: return Fail(error, "why").
inline bool Fail(std::string* error, const std::string& why) {
  *error = why;
  return false;
}

// Writes bytes to a new temporary file beside path, then puts it in path's place, replacing an
// existing file. On failure nothing is left behind and error says why.
bool ReplaceFileWhole(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);

// Makes a standard stream pass bytes through unchanged (Windows would otherwise translate line ends).
void UseBinaryMode(std::FILE* stream);

// A picture to PNG: grey, RGB, or indexed when picture.palette is set.
bool EncodePng(const Picture& picture, std::vector<uint8_t>* out, std::string* error);
