// `cod decode`: a COD file to a picture, through the same DIB layout the module builds.
#include <cerrno>
#include <cstring>
#include <iostream>

#include "codec/codec.h"
#include "reconstruct/reconstruct.h"
#include "tools/cod_commands.h"
#include "tools/cod_read.h"
#include "tools/image_io.h"

namespace {

const char kHelp[] =
    "usage: cod decode IN.cod -o OUT [--palette] [--no-dither] [--max-pixels N]\n"
    "  OUT's extension chooses the format: .png, .bmp (the packed DIB behind a file header), .ppm, .pgm\n"
    "  --palette       decode as on a 256-colour palette display (median cut, dithered)\n"
    "  --no-dither     with --palette: map colours without dithering\n"
    "  --max-pixels N  refuse images whose padded planes exceed N samples (default 100000000)\n";

// The DIB's pixel rows (bottom-up, padded) as a top-down picture. Colour tables become a palette
// unless they are the grey ramp of a grey image.
Picture PictureFromDib(const uint8_t* dib, bool greyImage) {
  BITMAPINFOHEADER header;
  std::memcpy(&header, dib, sizeof header);
  Picture picture;
  picture.width = header.biWidth;
  picture.height = header.biHeight;
  const bool indexed = header.biBitCount == 8;
  const uint8_t* rows = dib + sizeof header + (indexed ? 1024 : 0);
  const size_t rowBytes = (size_t(picture.width) * header.biBitCount / 8 + 3) & ~size_t(3);
  picture.channels = indexed ? 1 : 3;
  picture.pixels.resize(size_t(picture.width) * picture.height * picture.channels);
  if (indexed && !greyImage) {
    for (int i = 0; i < 256; ++i) {
      const uint8_t* entry = dib + sizeof header + 4 * i;
      picture.palette.insert(picture.palette.end(), {entry[2], entry[1], entry[0]});
    }
  }
  for (int r = 0; r < picture.height; ++r) {
    const uint8_t* src = rows + rowBytes * size_t(picture.height - 1 - r);
    uint8_t* dst = &picture.pixels[size_t(r) * picture.width * picture.channels];
    if (indexed) {
      if (greyImage) {
        for (int k = 0; k < picture.width; ++k) dst[k] = dib[sizeof header + 4 * src[k]];
      } else {
        std::memcpy(dst, src, size_t(picture.width));
      }
    } else {
      for (int k = 0; k < picture.width; ++k) {
        dst[3 * k] = src[3 * k + 2];
        dst[3 * k + 1] = src[3 * k + 1];
        dst[3 * k + 2] = src[3 * k];
      }
    }
  }
  return picture;
}

}  // namespace

int RunDecode(const Arguments& args) {
  std::string input, output;
  bool palette = false, dither = true;
  long long maxPixels = 100000000;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::cout << kHelp;
      return 0;
    } else if (a == "-o" && i + 1 < args.size()) {
      output = args[++i];
    } else if (a == "--palette") {
      palette = true;
    } else if (a == "--no-dither") {
      dither = false;
    } else if (a == "--max-pixels" && i + 1 < args.size()) {
      char* end = nullptr;
      errno = 0;
      maxPixels = std::strtoll(args[++i].c_str(), &end, 10);
      if (*end || errno == ERANGE || maxPixels < 1) return UsageError("--max-pixels takes a positive number");
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      return UsageError("decode: unknown option '" + a + "'");
    } else if (input.empty()) {
      input = a;
    } else {
      return UsageError("decode: more than one input file");
    }
  }
  if (input.empty() || output.empty()) return UsageError("decode needs IN.cod and -o OUT");
  const std::string ext = output == "-" ? "png" : ExtensionOf(output);
  if (ext != "png" && ext != "bmp" && ext != "ppm" && ext != "pgm" && ext != "pnm")
    return UsageError("decode: OUT must end in .png, .bmp, .ppm or .pgm");
  if (SameFile(input, output)) return Complain(output, "output would overwrite the input", 2);

  std::string error;
  std::vector<uint8_t> file;
  if (!ReadCodFile(input, &file, &error)) return Complain(input, error, 1);
  if (file.size() > 0xFFFFFFFFu - kFileTrailerBytes) return Complain(input, "file too large", 1);
  const uint32_t fileSize = uint32_t(file.size());
  file.resize(file.size() + kFileTrailerBytes, 0);

  ImageHeader header;
  if (const char* refusal = ParseImageHeader(file.data(), fileSize, &header)) return Complain(input, refusal, 1);
  if (header.planeSamples > maxPixels)
    return Complain(input, "image of " + std::to_string(header.paddedWidth) + " x " +
                               std::to_string(header.paddedHeight) + " samples exceeds --max-pixels", 1);

  BuildSampleClampTable();
  paletteDisplay = palette ? 1 : 0;
  TheDecoder.pluginWindow = nullptr;
  const int16_t imageBpp = int16_t(header.bitsPerPixel);
  const bool paletteOutput = paletteDisplay || imageBpp < 12;
  std::vector<uint8_t> dib(DibBytes(header, paletteOutput), 0);
  if (DecodeToDib(file.data(), fileSize, dib.data(), imageBpp, dither ? 1 : 0, 0)) {
    const char* reason = DecodeFailureReason();
    return Complain(input, reason ? reason : "cannot be decoded", 1);
  }

  if (ext == "bmp") {
    // Exactly the packed DIB, behind a file header.
    const bool indexed = reinterpret_cast<const BITMAPINFOHEADER*>(dib.data())->biBitCount == 8;
    const size_t dibBytes = sizeof(BITMAPINFOHEADER) + (indexed ? 1024 : 0) +
                            size_t(indexed ? header.bitsSize8 : header.bitsSize);
    std::vector<uint8_t> bytes(sizeof(BITMAPFILEHEADER) + dibBytes);
    BITMAPFILEHEADER fileHeader{0x4D42, uint32_t(sizeof(BITMAPFILEHEADER) + dibBytes), 0, 0,
                                uint32_t(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + (indexed ? 1024 : 0))};
    std::memcpy(bytes.data(), &fileHeader, sizeof fileHeader);
    std::memcpy(bytes.data() + sizeof fileHeader, dib.data(), dibBytes);
    if (!WriteWholeFile(output, bytes, &error)) return Complain(output, error, 1);
    return 0;
  }
  const Picture picture = PictureFromDib(dib.data(), header.colourType == kColourTypeGrey);
  if (!WritePicture(output, picture, &error)) return Complain(output, error, 1);
  return 0;
}
