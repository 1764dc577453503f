// PrepareForCoding: compositing on a background and the grey test, done in place.
#include "tools/picture_prepare.h"

#include <cstdio>
#include <vector>

namespace {

// Adding 127 before the division rounds to nearest: colour 100 at alpha 127 over 0 is 12700 / 255
// = 49.8, stored as 50.
uint8_t Over(uint8_t colour, uint8_t alpha, uint8_t background) {
  return uint8_t((unsigned(colour) * alpha + unsigned(background) * (255u - alpha) + 127) / 255);
}

}  // namespace

std::string PrepareForCoding(Picture* picture, const PrepareOptions& options) {
  std::string note;
  const size_t count = size_t(picture->width) * size_t(picture->height);
  bool transparent = false;
  // An empty or fully opaque plane leaves the samples unblended and the note empty.
  for (size_t n = 0; n < picture->alpha.size() && !transparent; ++n) transparent = picture->alpha[n] != 255;
  if (transparent) {
    const uint8_t* bg = options.background;
    // A grey picture on a coloured background becomes colour.
    if (picture->channels == 1 && !(bg[0] == bg[1] && bg[1] == bg[2])) {
      // Widening comes before blending, since one grey sample cannot hold three different
      // background components.
      std::vector<uint8_t> rgb(count * 3);
      for (size_t n = 0; n < count; ++n) rgb[3 * n] = rgb[3 * n + 1] = rgb[3 * n + 2] = picture->pixels[n];
      picture->pixels.swap(rgb);
      picture->channels = 3;
    }
    const int channels = picture->channels;
    for (size_t n = 0; n < count; ++n)
      for (int c = 0; c < channels; ++c)
        picture->pixels[n * channels + c] = Over(picture->pixels[n * channels + c], picture->alpha[n], bg[channels == 1 ? 0 : c]);
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X%02X%02X", bg[0], bg[1], bg[2]);
    note = std::string("transparency composited on background ") + hex + " (see --background)";
  }
  // Dropped even when opaque, so the picture always leaves here without an alpha plane.
  picture->alpha.clear();
  picture->alpha.shrink_to_fit();
  // Tested after compositing, because colours hidden under transparent pixels may have given way
  // to a grey background.
  if (picture->channels == 3 && !options.keepColour) {
    const uint8_t* p = picture->pixels.data();
    bool grey = true;
    for (size_t n = 0; n < count && grey; ++n) grey = p[3 * n] == p[3 * n + 1] && p[3 * n + 1] == p[3 * n + 2];
    if (grey) {
      // Ascending order lets this work in place: the read index 3n is never behind the write index
      // n.
      for (size_t n = 0; n < count; ++n) picture->pixels[n] = picture->pixels[3 * n];
      picture->pixels.resize(count);
      picture->pixels.shrink_to_fit();
      picture->channels = 1;
    }
  }
  return note;
}

// Bytes are stored as they are parsed, so a false return can leave rgb partly changed: "12GG00"
// sets rgb[0] to 18 first.
bool ParseBackground(const std::string& text, uint8_t rgb[3]) {
  const size_t start = !text.empty() && text[0] == '#' ? 1 : 0;
  // The exact length checked here keeps every index below within text.
  if (text.size() != start + 6) return false;
  for (int c = 0; c < 3; ++c) {
    unsigned value = 0;
    for (int k = 0; k < 2; ++k) {
      const char d = text[start + 2 * c + k];
      const int digit = d >= '0' && d <= '9' ? d - '0' : d >= 'a' && d <= 'f' ? d - 'a' + 10 : d >= 'A' && d <= 'F' ? d - 'A' + 10 : -1;
      if (digit < 0) return false;
      value = value * 16 + unsigned(digit);
    }
    rgb[c] = uint8_t(value);
  }
  return true;
}
