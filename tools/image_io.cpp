// Picture files for the tools: BMP and PPM/PGM by hand, PNG and the atomic writes through image_io_backend.h.
#include "tools/image_io.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>

#include "tools/image_io_backend.h"

namespace {

// --- PPM / PGM -----------------------------------------------------------------------------------

bool DecodePnm(const std::vector<uint8_t>& bytes, Picture* picture, std::string* error) {
  size_t pos = 2;
  const auto number = [&](long* value) {
    for (;;) {
      while (pos < bytes.size() && std::isspace(bytes[pos])) ++pos;
      if (pos < bytes.size() && bytes[pos] == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
        continue;
      }
      break;
    }
    if (pos >= bytes.size() || !std::isdigit(bytes[pos])) return false;
    *value = 0;
    while (pos < bytes.size() && std::isdigit(bytes[pos]) && *value < 100000000) *value = *value * 10 + (bytes[pos++] - '0');
    return true;
  };
  long width, height, maxValue;
  if (!number(&width) || !number(&height) || !number(&maxValue) || pos >= bytes.size())
    return Fail(error, "damaged PPM/PGM header");
  ++pos;  // the single white-space byte before the samples
  if (width < 1 || height < 1 || width > 65535 || height > 65535 || maxValue < 1 || maxValue > 65535)
    return Fail(error, "unsupported PPM/PGM size or depth");
  const int channels = bytes[1] == '6' ? 3 : 1;
  const int sampleBytes = maxValue > 255 ? 2 : 1;
  const size_t samples = size_t(width) * height * channels;
  if (bytes.size() - pos < samples * sampleBytes) return Fail(error, "truncated PPM/PGM file");
  picture->width = int(width);
  picture->height = int(height);
  picture->channels = channels;
  picture->palette.clear();
  picture->pixels.resize(samples);
  for (size_t i = 0; i < samples; ++i) {
    const long v = sampleBytes == 2 ? (bytes[pos + 2 * i] << 8 | bytes[pos + 2 * i + 1]) : bytes[pos + i];
    picture->pixels[i] = uint8_t((v * 255 + maxValue / 2) / maxValue);
  }
  return true;
}

// The picture as one grey channel, when every pixel (or palette entry used) is grey.
bool AsGrey(const Picture& picture, Picture* grey) {
  const auto isGrey = [](const uint8_t* rgb) { return rgb[0] == rgb[1] && rgb[1] == rgb[2]; };
  *grey = Picture{picture.width, picture.height, 1, {}, {}};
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
    if (!isGrey(rgb)) return false;
    grey->pixels[n] = rgb[0];
  }
  return true;
}

void EncodePnm(const Picture& picture, std::vector<uint8_t>* out) {
  const bool colour = picture.channels == 3 || !picture.palette.empty();
  const std::string head = std::string(colour ? "P6" : "P5") + "\n" + std::to_string(picture.width) + " " +
                           std::to_string(picture.height) + "\n255\n";
  out->assign(head.begin(), head.end());
  if (picture.palette.empty()) {
    out->insert(out->end(), picture.pixels.begin(), picture.pixels.end());
    return;
  }
  for (uint8_t index : picture.pixels)
    for (int c = 0; c < 3; ++c) out->push_back(size_t(index) * 3 + c < picture.palette.size() ? picture.palette[index * 3 + c] : 0);
}

// --- BMP -----------------------------------------------------------------------------------------

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void Put32(std::vector<uint8_t>* out, uint32_t v) { for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i))); }
void Put16(std::vector<uint8_t>* out, uint16_t v) { out->push_back(uint8_t(v)); out->push_back(uint8_t(v >> 8)); }

bool DecodeBmp(const std::vector<uint8_t>& bytes, Picture* picture, std::string* error) {
  if (bytes.size() < 54) return Fail(error, "truncated BMP file");
  const uint32_t offBits = Le32(&bytes[10]);
  const uint32_t headerSize = Le32(&bytes[14]);
  if (headerSize < 40 || 14 + uint64_t(headerSize) > bytes.size()) return Fail(error, "unsupported BMP header");
  const int32_t width = int32_t(Le32(&bytes[18]));
  const int32_t rawHeight = int32_t(Le32(&bytes[22]));
  const uint16_t bitCount = Le16(&bytes[28]);
  const uint32_t compression = Le32(&bytes[30]);
  uint32_t coloursUsed = Le32(&bytes[46]);
  if (compression != 0 || (bitCount != 8 && bitCount != 24)) return Fail(error, "only uncompressed 8- and 24-bit BMP files are read");
  const int64_t height = rawHeight < 0 ? -int64_t(rawHeight) : rawHeight;
  if (width < 1 || height < 1 || width > 65535 || height > 65535) return Fail(error, "unsupported BMP size");
  const size_t rowBytes = (size_t(width) * bitCount / 8 + 3) & ~size_t(3);
  if (offBits > bytes.size() || bytes.size() - offBits < rowBytes * height) return Fail(error, "truncated BMP file");
  std::vector<uint8_t> table(256 * 3, 0);  // red, green, blue
  if (bitCount == 8) {
    if (coloursUsed == 0 || coloursUsed > 256) coloursUsed = 256;
    const size_t tableAt = 14 + headerSize;
    if (tableAt + coloursUsed * 4 > bytes.size()) return Fail(error, "truncated BMP colour table");
    for (uint32_t i = 0; i < coloursUsed; ++i) {
      table[3 * i] = bytes[tableAt + 4 * i + 2];
      table[3 * i + 1] = bytes[tableAt + 4 * i + 1];
      table[3 * i + 2] = bytes[tableAt + 4 * i];
    }
  }
  bool grey = bitCount == 8;
  for (uint32_t i = 0; grey && i < coloursUsed; ++i) grey = table[3 * i] == table[3 * i + 1] && table[3 * i] == table[3 * i + 2];
  picture->width = width;
  picture->height = int(height);
  picture->channels = grey ? 1 : 3;
  picture->palette.clear();
  picture->pixels.resize(size_t(width) * height * picture->channels);
  for (int64_t r = 0; r < height; ++r) {
    const uint8_t* src = &bytes[offBits + rowBytes * (rawHeight < 0 ? r : height - 1 - r)];
    uint8_t* dst = &picture->pixels[size_t(r) * width * picture->channels];
    for (int32_t k = 0; k < width; ++k) {
      if (bitCount == 24) {
        dst[3 * k] = src[3 * k + 2];
        dst[3 * k + 1] = src[3 * k + 1];
        dst[3 * k + 2] = src[3 * k];
      } else if (grey) {
        dst[k] = table[3 * src[k]];
      } else {
        std::memcpy(dst + 3 * k, &table[3 * src[k]], 3);
      }
    }
  }
  return true;
}

void EncodeBmp(const Picture& picture, std::vector<uint8_t>* out) {
  const bool indexed = picture.channels == 1;
  const int bitCount = indexed ? 8 : 24;
  const size_t rowBytes = (size_t(picture.width) * bitCount / 8 + 3) & ~size_t(3);
  const uint32_t offBits = 14 + 40 + (indexed ? 1024 : 0);
  out->clear();
  Put16(out, 0x4D42);
  Put32(out, uint32_t(offBits + rowBytes * picture.height));
  Put32(out, 0);
  Put32(out, offBits);
  Put32(out, 40);
  Put32(out, uint32_t(picture.width));
  Put32(out, uint32_t(picture.height));
  Put16(out, 1);
  Put16(out, uint16_t(bitCount));
  for (int i = 0; i < 6; ++i) Put32(out, 0);
  if (indexed) {
    for (int i = 0; i < 256; ++i) {
      uint8_t rgb[3] = {uint8_t(i), uint8_t(i), uint8_t(i)};
      if (!picture.palette.empty()) {
        for (int c = 0; c < 3; ++c) rgb[c] = size_t(3 * i + c) < picture.palette.size() ? picture.palette[3 * i + c] : 0;
      }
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
    out->resize(start + rowBytes, 0);
  }
}

}  // namespace

std::string ExtensionOf(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  if (path == "-") UseBinaryMode(stdin);
  std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!file) return Fail(error, std::string("cannot open: ") + std::strerror(errno));
  bytes->clear();
  uint8_t chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes->insert(bytes->end(), chunk, chunk + got);
  const bool failed = std::ferror(file);
  if (file != stdin) std::fclose(file);
  if (failed) return Fail(error, "read error");
  return true;
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  if (path == "-") {
    UseBinaryMode(stdout);
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
      return Fail(error, std::string("cannot write to standard output: ") + std::strerror(errno));
    return true;
  }
  return ReplaceFileWhole(path, bytes, error);
}

bool ReadPicture(const std::string& path, Picture* picture, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes, error)) return false;
  bool ok;
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG", 4) == 0) {
    ok = DecodePng(bytes, picture, error);
  } else if (bytes.size() >= 2 && bytes[0] == 'P' && (bytes[1] == '5' || bytes[1] == '6')) {
    ok = DecodePnm(bytes, picture, error);
  } else if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
    ok = DecodeBmp(bytes, picture, error);
  } else {
    return Fail(error, "not a PNG, PPM/PGM or BMP file");
  }
  if (ok && picture->channels == 1 && !picture->palette.empty()) picture->palette.clear();
  return ok;
}

bool WritePicture(const std::string& path, const Picture& picture, std::string* error) {
  return WritePictureAs(path, path == "-" ? "png" : ExtensionOf(path), picture, error);
}

bool WritePictureAs(const std::string& path, const std::string& format, const Picture& picture, std::string* error) {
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
