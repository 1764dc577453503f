// PBM, PGM, PPM (plain P1-P3 and raw P4-P6) and PAM (P7) reading. Samples of up to 16 bits are
// scaled to 8; a sample above the file's maximum value is refused, since it can only be damage.
// Only the first picture of a file that holds several is read, and nothing after it.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "tools/image_io_backend.h"
#include "tools/picture_readers.h"

namespace {

// A header longer than this is damage, not a picture: it stops the read of an endless comment.
constexpr size_t kMaxHeaderBytes = 1 << 20;

// Bytes and numbers from the input, reading more as they are needed, never beyond a limit.
class PnmScanner {
 public:
  explicit PnmScanner(InputFile& in, size_t pos) : in_(in), pos_(pos) {}
  size_t pos() const { return pos_; }
  // Bytes from limit on read as the end of the input, so that endless space or comments end.
  void SetLimit(uint64_t limit) { limit_ = limit; }
  bool atLimit() const { return pos_ >= limit_; }
  // The byte at pos, or -1 at the end of the input (or at the limit).
  int Peek() {
    if (pos_ >= limit_) return -1;
    if (pos_ >= in_.size() && in_.Fetch(uint64_t(pos_) + (size_t(1) << 16)) <= pos_) return -1;
    return in_.data()[pos_];
  }
  int Next() {
    const int c = Peek();
    if (c >= 0) ++pos_;
    return c;
  }
  // Skips white space and comments (from '#' to the end of the line).
  void SkipSpace() {
    for (int c = Peek(); c >= 0; c = Peek()) {
      if (c == '#') {
        while (c >= 0 && c != '\n' && c != '\r') c = Next();
      } else if (std::isspace(c)) {
        ++pos_;
      } else {
        break;
      }
    }
  }
  // A decimal number after optional space; false when there is none. Values above 2^32 stay
  // above it, which every caller refuses.
  bool Number(uint64_t* value) {
    SkipSpace();
    if (Peek() < 0 || !std::isdigit(Peek())) return false;
    *value = 0;
    while (Peek() >= 0 && std::isdigit(Peek())) {
      *value = std::min<uint64_t>(*value * 10 + uint64_t(Next() - '0'), uint64_t(1) << 40);
    }
    return true;
  }
  // A word of non-space bytes after optional space (PAM keywords and values).
  std::string Word() {
    SkipSpace();
    std::string word;
    while (Peek() >= 0 && !std::isspace(Peek()) && word.size() < 64) word += char(Next());
    return word;
  }

 private:
  InputFile& in_;
  size_t pos_;
  uint64_t limit_ = kMaxHeaderBytes;
};

// What the header says: size, samples per pixel, their maximum, and how they are stored.
struct PnmLayout {
  uint64_t width = 0, height = 0, depth = 1, maximum = 1;
  bool plain = false, bits = false, alpha = false;  // bits: P1/P4, where 1 is black
};

bool ReadClassicHeader(PnmScanner& scan, char kind, PnmLayout* layout, std::string* error) {
  layout->plain = kind <= '3';
  layout->bits = kind == '1' || kind == '4';
  layout->depth = kind == '3' || kind == '6' ? 3 : 1;
  if (!scan.Number(&layout->width) || !scan.Number(&layout->height) ||
      (!layout->bits && !scan.Number(&layout->maximum)))
    return Fail(error, "damaged PNM header");
  // One white-space byte ends the header of a raw file.
  if (!layout->plain && (scan.Peek() < 0 || !std::isspace(scan.Next()))) return Fail(error, "damaged PNM header");
  return true;
}

bool ReadPamHeader(PnmScanner& scan, PnmLayout* layout, std::string* error) {
  std::string type;
  bool haveWidth = false, haveHeight = false, haveDepth = false, haveMaximum = false;
  for (;;) {
    const std::string key = scan.Word();
    if (key == "ENDHDR") break;
    uint64_t* field = key == "WIDTH" ? &layout->width : key == "HEIGHT" ? &layout->height
                    : key == "DEPTH" ? &layout->depth : key == "MAXVAL" ? &layout->maximum : nullptr;
    if (field) {
      if (!scan.Number(field)) return Fail(error, "damaged PAM header");
      (key == "WIDTH" ? haveWidth : key == "HEIGHT" ? haveHeight : key == "DEPTH" ? haveDepth : haveMaximum) = true;
    } else if (key == "TUPLTYPE") {
      type = scan.Word();
    } else {
      return Fail(error, "damaged PAM header");
    }
  }
  // ENDHDR ends its line; the samples begin on the next.
  while (scan.Peek() >= 0 && scan.Peek() != '\n') {
    if (!std::isspace(scan.Next())) return Fail(error, "damaged PAM header");
  }
  if (scan.Next() != '\n' || !haveWidth || !haveHeight || !haveDepth || !haveMaximum)
    return Fail(error, "damaged PAM header");
  static const struct {
    const char* name;
    uint64_t depth;
  } kTypes[] = {{"BLACKANDWHITE", 1}, {"GRAYSCALE", 1}, {"RGB", 3}, {"BLACKANDWHITE_ALPHA", 2},
                {"GRAYSCALE_ALPHA", 2}, {"RGB_ALPHA", 4}};
  uint64_t expected = layout->depth;
  if (!type.empty()) {
    expected = 0;
    for (const auto& known : kTypes)
      if (type == known.name) expected = known.depth;
    if (expected == 0) return Fail(error, "PAM tuple type " + type + " is not read (only grey and RGB, with or without alpha)");
  }
  if (layout->depth != expected || layout->depth < 1 || layout->depth > 4)
    return Fail(error, "PAM depth " + std::to_string(layout->depth) + " does not fit " +
                           (type.empty() ? std::string("a grey or RGB picture") : "tuple type " + type));
  layout->alpha = layout->depth == 2 || layout->depth == 4;
  return true;
}

}  // namespace

bool DecodePnm(InputFile& in, Picture* picture, std::string* error) {
  if (in.Fetch(3) < 3) return Fail(error, "damaged PNM header");
  const char kind = char(in.data()[1]);
  PnmScanner scan(in, 2);
  PnmLayout layout;
  if (kind == '7' ? !ReadPamHeader(scan, &layout, error) : !ReadClassicHeader(scan, kind, &layout, error)) return false;
  if (layout.width < 1 || layout.height < 1) return Fail(error, "PNM picture has no pixels");
  if (!CheckPictureSides(int64_t(std::min<uint64_t>(layout.width, 1u << 30)), int64_t(std::min<uint64_t>(layout.height, 1u << 30)), error))
    return false;
  if (layout.maximum < 1 || layout.maximum > 65535)
    return Fail(error, "PNM maximum value " + std::to_string(layout.maximum) + " is not 1 to 65535");

  const int width = int(layout.width), height = int(layout.height);
  const int colourDepth = layout.alpha ? int(layout.depth) - 1 : int(layout.depth);
  const uint64_t pixels = uint64_t(width) * uint64_t(height);
  const uint64_t samples = pixels * layout.depth;
  const size_t start = scan.pos();
  const uint32_t maximum = uint32_t(layout.maximum);
  const std::string tooHigh = "PNM sample above the maximum value " + std::to_string(maximum);

  // The file must hold the data before the picture is allocated: every byte of a raw file, and for
  // a plain file the shortest text its samples can be written in.
  const int sampleBytes = maximum > 255 ? 2 : 1;
  const uint64_t rawBytes = layout.bits ? uint64_t((width + 7) / 8) * height : samples * sampleBytes;
  const uint64_t least = layout.plain ? (layout.bits ? pixels : 2 * samples - 1) : rawBytes;
  // A regular raw file that holds every row is read straight into the picture, row by row.
  const bool direct = !layout.plain && in.knownSize() >= start + least && in.size() < start + least;
  if (!direct && in.Fetch(start + least) < start + least) return Fail(error, "truncated PNM file");

  StartPicture(picture, width, height, colourDepth, layout.alpha);
  uint8_t* colour = picture->pixels.data();
  uint8_t* opacity = picture->alpha.data();
  const auto store = [&](uint64_t n, uint32_t value) {
    if (!layout.alpha) {
      colour[n] = ScaleSample(value, maximum);
      return;
    }
    const uint64_t pixel = n / layout.depth, component = n % layout.depth;
    const uint8_t v = ScaleSample(value, maximum);
    if (int(component) == colourDepth) {
      opacity[pixel] = v;
    } else {
      colour[pixel * colourDepth + component] = v;
    }
  };

  if (!layout.plain) {
    const size_t rowBytes = size_t(layout.bits ? (uint64_t(width) + 7) / 8 : uint64_t(width) * layout.depth * sampleBytes);
    const size_t rowSamples = size_t(width) * layout.depth;
    bool high = false;
    const auto row = [&](size_t y, const uint8_t* data) {
      if (layout.bits) {
        for (int x = 0; x < width; ++x) colour[y * width + x] = (data[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
        return true;
      }
      for (size_t k = 0; k < rowSamples; ++k) {
        const uint32_t v = sampleBytes == 2 ? uint32_t(data[2 * k] << 8 | data[2 * k + 1]) : data[k];
        if (v > maximum) return !(high = true);
        store(y * rowSamples + k, v);
      }
      return true;
    };
    bool ok = true;
    if (direct) {
      ok = in.Stream(start, rowBytes, size_t(height), row);
    } else {
      for (size_t y = 0; ok && y < size_t(height); ++y) ok = row(y, in.data() + start + y * rowBytes);
    }
    if (ok) return true;
    *picture = Picture();
    return Fail(error, high ? tooHigh : "truncated PNM file");
  }

  // Plain samples: decimal numbers, or single 0/1 digits for P1 (which need no space between).
  // Nothing but space and comments may stretch the text beyond 64 bytes a sample.
  scan.SetLimit(start + 64 * samples + kMaxHeaderBytes);
  const auto missing = [&] {
    return Fail(error, scan.atLimit() ? "damaged PNM file: too much text between its samples"
                       : scan.Peek() < 0 ? "truncated PNM file" : "damaged PNM samples");
  };
  for (uint64_t n = 0; n < samples; ++n) {
    uint64_t value = 0;
    if (layout.bits) {
      scan.SkipSpace();
      const int c = scan.Peek();
      if (c != '0' && c != '1') return missing();
      scan.Next();
      colour[n] = c == '1' ? 0 : 255;
      continue;
    }
    if (!scan.Number(&value)) return missing();
    if (value > maximum) return Fail(error, tooHigh);
    store(n, uint32_t(value));
  }
  return true;
}
