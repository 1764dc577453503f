// What a picture becomes before it is coded: transparency composited on a background, and a colour
// picture whose pixels are all grey made grey. Every command that codes a picture read from a file
// calls this one place.
#pragma once

#include <cstdint>
#include <string>

#include "tools/image_io.h"

struct PrepareOptions {
  uint8_t background[3] = {255, 255, 255};  // red, green, blue under transparent pixels
  bool keepColour = false;                  // a colour picture stays colour even when all grey
};

// Composites picture->alpha (then cleared) on the background and makes an all-grey colour picture
// grey. Returns a note for standard error, or "" when there is nothing to say.
std::string PrepareForCoding(Picture* picture, const PrepareOptions& options);

// RRGGBB in hexadecimal, with or without a leading '#'. False when text is not one.
bool ParseBackground(const std::string& text, uint8_t rgb[3]);
