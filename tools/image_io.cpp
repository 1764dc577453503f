// Picture files for the tools: the choice of reader by the first bytes, the checks the readers share,
// BMP and PPM/PGM writing by hand, PNG and the atomic writes through image_io_backend.h.
#include "tools/image_io.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <new>

#include "tools/image_io_backend.h"
#include "tools/input_file.h"
#include "tools/picture_readers.h"

namespace {

// --- PPM / PGM -----------------------------------------------------------------------------------

// The picture as one grey channel, when every pixel (or palette entry used) is grey.
bool AsGrey(const Picture& picture, Picture* grey) {
  const auto isGrey = [](const uint8_t* rgb) { return rgb[0] == rgb[1] && rgb[1] == rgb[2]; };
  *grey = Picture{picture.width, picture.height, 1, {}, {}, {}};
  // Already grey with no palette to look through, so the pixels are copied as they are.
  if (picture.channels == 1 && picture.palette.empty()) {
    grey->pixels = picture.pixels;
    return true;
  }
  grey->pixels.resize(size_t(picture.width) * picture.height);
  for (size_t n = 0; n < grey->pixels.size(); ++n) {
    const uint8_t* rgb;
    if (picture.palette.empty()) {
      rgb = &picture.pixels[3 * n];
    } else if (size_t(picture.pixels[n]) * 3 + 2 < picture.palette.size()) {
      rgb = &picture.palette[size_t(picture.pixels[n]) * 3];
    } else {
      static const uint8_t kBlack[3] = {0, 0, 0};
      rgb = kBlack;
    }
    // Stops at the first coloured pixel, leaving grey partly filled, so the caller must use it
    // only after true. Palette entries no pixel uses are not looked at.
    if (!isGrey(rgb)) return false;
    grey->pixels[n] = rgb[0];
  }
  return true;
}

void EncodePnm(const Picture& picture, std::vector<uint8_t>* out) {
  // A palette picture is written as P6 even when its entries are all grey; P5 needs one channel
  // and no palette.
  const bool colour = picture.channels == 3 || !picture.palette.empty();
  const std::string head = std::string(colour ? "P6" : "P5") + "\n" + std::to_string(picture.width) + " " +
                           std::to_string(picture.height) + "\n255\n";
  out->assign(head.begin(), head.end());
  if (picture.palette.empty()) {
    out->insert(out->end(), picture.pixels.begin(), picture.pixels.end());
    return;
  }
  // Expands each index to three bytes, with 0 for any byte beyond the end of a short palette.
  for (uint8_t index : picture.pixels)
    for (int c = 0; c < 3; ++c) out->push_back(size_t(index) * 3 + c < picture.palette.size() ? picture.palette[index * 3 + c] : 0);
}

// --- BMP -----------------------------------------------------------------------------------------

void Put32(std::vector<uint8_t>* out, uint32_t v) { for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i))); }
// Low byte first, as BMP stores its numbers: 0x4D42 comes out as the letters BM.
void Put16(std::vector<uint8_t>* out, uint16_t v) { out->push_back(uint8_t(v)); out->push_back(uint8_t(v >> 8)); }

void EncodeBmp(const Picture& picture, std::vector<uint8_t>* out) {
  const bool indexed = picture.channels == 1;
  const int bitCount = indexed ? 8 : 24;
  // Rows are padded to a multiple of four bytes. Five pixels at 24 bits take 15 bytes and are
  // stored in 16; at 8 bits, 5 bytes become 8.
  const size_t rowBytes = (size_t(picture.width) * bitCount / 8 + 3) & ~size_t(3);
  // The pixels start after both headers and, for an indexed picture, 256 entries of four bytes: at
  // 54 or 1078.
  const uint32_t offBits = 14 + 40 + (indexed ? 1024 : 0);
  out->clear();
  Put16(out, 0x4D42);
  Put32(out, uint32_t(offBits + rowBytes * picture.height));
  Put32(out, 0);
  Put32(out, offBits);
  Put32(out, 40);
  Put32(out, uint32_t(picture.width));
  // A positive height means that rows are stored bottom-up, so it must agree with the row loop
  // below.
  Put32(out, uint32_t(picture.height));
  Put16(out, 1);
  Put16(out, uint16_t(bitCount));
  // Zeros are valid in all six remaining fields: no compression, and a colour count of 0 means the
  // full 256 entries at 8 bits.
  for (int i = 0; i < 6; ++i) Put32(out, 0);
  if (indexed) {
    for (int i = 0; i < 256; ++i) {
      // Without a palette the table is a grey ramp, so each pixel value shows as its own grey
      // level.
      uint8_t rgb[3] = {uint8_t(i), uint8_t(i), uint8_t(i)};
      if (!picture.palette.empty()) {
        for (int c = 0; c < 3; ++c) rgb[c] = size_t(3 * i + c) < picture.palette.size() ? picture.palette[3 * i + c] : 0;
      }
      // Table entries, like the 24-bit pixels below, are stored blue, green, red; the fourth byte
      // is reserved.
      out->push_back(rgb[2]);
      out->push_back(rgb[1]);
      out->push_back(rgb[0]);
      out->push_back(0);
    }
  }
  for (int r = picture.height - 1; r >= 0; --r) {
    const uint8_t* src = &picture.pixels[size_t(r) * picture.width * picture.channels];
    const size_t start = out->size();
    for (int k = 0; k < picture.width; ++k) {
      if (indexed) {
        out->push_back(src[k]);
      } else {
        out->push_back(src[3 * k + 2]);
        out->push_back(src[3 * k + 1]);
        out->push_back(src[3 * k]);
      }
    }
    // Adds the zero padding: for a row of 15 bytes this appends one.
    out->resize(start + rowBytes, 0);
  }
}

}  // namespace

std::string ExtensionOf(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  // A dot in a folder name does not count: out.d/file has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  // The cast is needed because tolower is undefined for the negative values a plain char can hold.
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error, const ReadLimits& limits) {
  bytes->clear();
  try {
    InputFile in;
    if (!in.Open(path, error)) return false;
    // Lets the caller refuse a file from its first bytes, before the rest is read. A null answer
    // means go on; anything else is the error text.
    if (limits.accept) {
      const size_t start = in.Fetch(limits.signatureBytes);
      if (const char* refusal = limits.accept(in.data(), start)) return Fail(error, refusal);
    }
    // One byte beyond the limit tells a file of exactly maxBytes from a longer one.
    in.Fetch(limits.maxBytes == UINT64_MAX ? UINT64_MAX : limits.maxBytes + 1);
    // Checked before the size, so that data cut short by a failed read is not taken for the whole
    // file.
    if (in.readError()) return Fail(error, "read error");
    if (in.size() > limits.maxBytes) return Fail(error, limits.tooLarge);
    // The caller's buffer is filled only here, so every failure leaves it empty.
    bytes->assign(in.data(), in.data() + in.size());
  } catch (const std::bad_alloc&) {
    bytes->clear();
    return Fail(error, "not enough memory to read the file");
  }
  return true;
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  if (path == "-") {
    // In text mode Windows would write each 0x0A byte of the picture as two bytes.
    UseBinaryMode(stdout);
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
      return Fail(error, std::string("cannot write to standard output: ") + std::strerror(errno));
    return true;
  }
  return ReplaceFileWhole(path, bytes, error);
}

namespace {
// Shared by the whole process: SetMaxPicturePixels sets it and CheckPictureSides reads it.
uint64_t MaxPicturePixels = 0;  // 0: only the sides are limited
}  // namespace

void SetMaxPicturePixels(uint64_t pixels) { MaxPicturePixels = pixels; }

bool CheckPictureSides(int64_t width, int64_t height, std::string* error) {
  if (width < 1 || height < 1) return Fail(error, "picture has no pixels");
  // Each side is bounded before the two are multiplied below.
  if (width > kMaxPictureSide || height > kMaxPictureSide)
    return Fail(error, "picture of " + std::to_string(width) + " x " + std::to_string(height) +
                           " pixels is larger than " + std::to_string(kMaxPictureSide) + " a side");
  const uint64_t pixels = uint64_t(width) * uint64_t(height);
  // With a limit of 10000000, a 4000 x 3000 picture is refused at 12000000, and the message gives
  // that number as the limit that would admit it.
  if (MaxPicturePixels && pixels > MaxPicturePixels)
    return Fail(error, "picture of " + std::to_string(width) + " x " + std::to_string(height) +
                           " pixels exceeds --max-pixels " + std::to_string(MaxPicturePixels) + " (--max-pixels " +
                           std::to_string(pixels) + " reads it)");
  return true;
}

void StartPicture(Picture* picture, int width, int height, int channels, bool alpha) {
  *picture = Picture();
  picture->width = width;
  picture->height = height;
  picture->channels = channels;
  // Each factor is widened first, so the product is not computed in int. The new pixels are zero.
  picture->pixels.resize(size_t(width) * size_t(height) * size_t(channels));
  // Starts fully opaque; without alpha the plane stays empty.
  if (alpha) picture->alpha.assign(size_t(width) * size_t(height), 255);
}

bool NeedsTrialDecode(uint64_t pictureBytes, const InputFile& in) {
  constexpr uint64_t kFloor = uint64_t(1) << 20, kPlausibleRatio = 64;
  // True for a picture over 1 MiB whose file size is unknown or less than a 64th of it. A 4000 x
  // 3000 RGB picture needs 36000000 bytes, so a file under 562500 bytes gets the trial; a picture
  // of exactly 1 MiB does not.
  return pictureBytes > kFloor && (in.knownSize() == 0 || pictureBytes > kPlausibleRatio * in.knownSize());
}

bool ReadPicture(const std::string& path, Picture* picture, std::string* error) {
  *picture = Picture();
  bool ok = false;
  try {
    InputFile in;
    if (!in.Open(path, error)) return false;
    // The signature decides the reader before anything else is read.
    const size_t have = in.Fetch(8);
    const uint8_t* s = in.data();
    // Each branch tests have first, so a file shorter than a signature is not compared beyond its
    // bytes.
    if (have >= 8 && std::memcmp(s, "\x89PNG\r\n\x1A\n", 8) == 0) {
      ok = DecodePng(in, picture, error);
    } else if (have >= 3 && s[0] == 0xFF && s[1] == 0xD8 && s[2] == 0xFF) {
      ok = DecodeJpeg(in, picture, error);
    } else if (have >= 2 && s[0] == 'P' && s[1] >= '1' && s[1] <= '7') {
      ok = DecodePnm(in, picture, error);
    } else if (have >= 2 && s[0] == 'B' && s[1] == 'M') {
      ok = DecodeBmp(in, picture, error);
    } else {
      return Fail(error, in.readError() ? "read error" : "not a PNG, JPEG, BMP or PNM/PAM picture");
    }
    // A reader may succeed on data that ended early because of a read error; that still counts as
    // failure.
    if (ok && in.readError()) ok = Fail(error, "read error");
  } catch (const std::bad_alloc&) {
    ok = Fail(error, kReadOutOfMemory);
  }
  // Drops whatever a failed reader had stored, so the caller never sees half a picture.
  if (!ok) *picture = Picture();
  return ok;
}

bool WritePicture(const std::string& path, const Picture& picture, std::string* error) {
  // Standard output has no extension to choose by, so "-" means PNG.
  return WritePictureAs(path, path == "-" ? "png" : ExtensionOf(path), picture, error);
}

bool WritePictureAs(const std::string& path, const std::string& format, const Picture& picture, std::string* error) {
  // The file is encoded in memory first, so a refused format or a failed encoding leaves an
  // existing file at path untouched.
  std::vector<uint8_t> bytes;
  if (format == "png") {
    if (!EncodePng(picture, &bytes, error)) return false;
  } else if (format == "bmp") {
    EncodeBmp(picture, &bytes);
  } else if (format == "pgm") {
    Picture grey;
    if (!AsGrey(picture, &grey)) return Fail(error, "a colour picture cannot be written as PGM (use .ppm or .pnm)");
    EncodePnm(grey, &bytes);
  } else if (format == "ppm" || format == "pnm") {
    EncodePnm(picture, &bytes);
  } else {
    return Fail(error, "unknown output type (use .png, .bmp, .ppm or .pgm)");
  }
  return WriteWholeFile(path, bytes, error);
}
