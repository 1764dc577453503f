// `cod quantize`: the viewer's colour reduction (median cut, optional dithering) on any picture.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>

#include "colour/quantize.h"
#include "tools/cod_commands.h"
#include "tools/image_io.h"
#include "tools/picture_prepare.h"

using namespace quorvane;

namespace {

const char kHelp[] =
    "usage: cod quantize IN... (-o OUT.png | -d DIR) [--colors N] [--dither fs|none]\n"
    "  reduces a PNG, JPEG, BMP or PNM/PAM picture, or a COD file (decoded in true colour), to at most N\n"
    "  colours exactly as the viewer does on a palette display, and writes an 8-bit palette PNG of\n"
    "  the colours produced\n"
    "  --colors N      3 to 256 (default 256, as the viewer)\n"
    "  --dither fs     Floyd-Steinberg dithering (the default)\n"
    "  --dither none   each pixel takes the colour nearest its histogram cell\n";

// True when the named file starts with the COD signature. Standard input is read as a picture.
bool IsCodFile(const std::string& path) {
  if (path == "-") return false;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  char start[3] = {};
  const bool cod = std::fread(start, 1, 3, file) == 3 && std::memcmp(start, "ZYN", 3) == 0;
  std::fclose(file);
  return cod;
}

int QuantizeOne(const std::string& input, const std::string& output, long long colours, int dither);

}  // namespace

int RunQuantize(const Arguments& args) {
  FileArguments files;
  long long colours = kQuantizeMaxColours;
  int dither = 1;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::cout << kHelp;
      return 0;
    } else if (a == "--colors" || a == "--colours") {
      if (i + 1 >= args.size() || !ParseWholeNumber(args[++i], kQuantizeMinColours, kQuantizeMaxColours, &colours))
        return UsageError("--colors takes a number from 3 to 256");
    } else if (a == "--dither") {
      const std::string mode = i + 1 < args.size() ? args[++i] : "";
      if (mode == "fs") {
        dither = 1;
      } else if (mode == "none") {
        dither = 0;
      } else {
        return UsageError("--dither takes fs or none");
      }
    } else if (!TakeFileArgument(args, &i, &files)) {
      return UsageError("quantize: unknown option '" + a + "'");
    }
  }
  return RunForEachInput(files, {"quantize", {"png"}, "png", false}, "quantize the picture",
                         [&](const std::string& input, const std::string& output, const std::string&) {
                           return QuantizeOne(input, output, colours, dither);
                         });
}

namespace {

// One picture reduced to at most `colours` colours and written to output as a palette PNG.
int QuantizeOne(const std::string& input, const std::string& output, long long colours, int dither) {
  if (SameFile(input, output)) return Complain(output, "output would overwrite the input", 2);
  std::string error;
  Picture picture;
  if (IsCodFile(input)) {
    if (const int status = DecodeCodPicture(input, &picture)) return status;
  } else if (!ReadPicture(input, &picture, &error)) {
    return Complain(input, error, 1);
  }
  PrepareOptions prepare;  // transparency on white; grey stays as read
  prepare.keepColour = true;
  try {
    const std::string note = PrepareForCoding(&picture, prepare);
    if (!note.empty()) std::cerr << "cod: " << input << ": " << note << "\n";
  } catch (const std::bad_alloc&) {
    return Complain(input, "not enough memory to read the picture", 1);
  }
  if (picture.channels != 1 && picture.channels != 3) return Complain(input, "unsupported picture layout", 1);

  // Pixels in file order, components blue, green, red; grey becomes three equal components.
  const size_t pixelCount = size_t(picture.width) * size_t(picture.height);
  std::vector<uint8_t> pixels(pixelCount * 3);
  for (size_t n = 0; n < pixelCount; ++n) {
    const uint8_t* src = &picture.pixels[n * picture.channels];
    uint8_t* dst = &pixels[3 * n];
    if (picture.channels == 3) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
    } else {
      dst[0] = dst[1] = dst[2] = src[0];
    }
  }

  std::vector<uint8_t> palette(size_t(colours) * 3, 0);
  const uint16_t produced =
      QuantizeImageInPlace(pixels.data(), picture.width, picture.height, dither, 0, palette.data(), int(colours));
  if (produced == 0) return Complain(input, "not enough memory to quantize the picture", 1);

  Picture out;
  out.width = picture.width;
  out.height = picture.height;
  out.channels = 1;
  out.pixels.assign(pixels.begin(), pixels.begin() + pixelCount);
  for (int i = 0; i < produced; ++i) out.palette.insert(out.palette.end(), {palette[3 * i + 2], palette[3 * i + 1], palette[3 * i]});
  if (!WritePicture(output, out, &error)) return Complain(output, error, 1);
  return 0;
}

}  // namespace
