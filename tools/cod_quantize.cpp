// `cod quantize`: the viewer's colour reduction (median cut, optional dithering) on any picture.
#include <cstdlib>
#include <iostream>
#include <new>

#include "colour/quantize.h"
#include "tools/cod_commands.h"
#include "tools/image_io.h"
#include "tools/picture_prepare.h"

namespace {

const char kHelp[] =
    "usage: cod quantize IN -o OUT.png --colors N [--dither fs|none]\n"
    "  reduces a PNG, JPEG, BMP or PNM/PAM picture to at most N colours (3 to 256) exactly as the viewer\n"
    "  does on a palette display, and writes an 8-bit palette PNG of the colours produced\n"
    "  --dither fs     Floyd-Steinberg dithering (the default)\n"
    "  --dither none   each pixel takes the colour nearest its histogram cell\n";

// Parses a whole decimal number; false for anything else.
bool ParseCount(const std::string& text, long* value) {
  if (text.empty() || text.size() > 9) return false;
  char* end = nullptr;
  *value = std::strtol(text.c_str(), &end, 10);
  return *end == '\0';
}

}  // namespace

int RunQuantize(const Arguments& args) {
  std::string input, output;
  long colours = 0;
  bool haveColours = false;
  int dither = 1;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::cout << kHelp;
      return 0;
    } else if (a == "-o" && i + 1 < args.size()) {
      output = args[++i];
    } else if ((a == "--colors" || a == "--colours") && i + 1 < args.size()) {
      if (!ParseCount(args[++i], &colours)) return UsageError("--colors takes a number from 3 to 256");
      haveColours = true;
    } else if (a == "--dither" && i + 1 < args.size()) {
      const std::string& mode = args[++i];
      if (mode == "fs") {
        dither = 1;
      } else if (mode == "none") {
        dither = 0;
      } else {
        return UsageError("--dither takes fs or none");
      }
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      return UsageError("quantize: unknown option '" + a + "'");
    } else if (input.empty()) {
      input = a;
    } else {
      return UsageError("quantize: more than one input file");
    }
  }
  if (input.empty() || output.empty()) return UsageError("quantize needs IN and -o OUT.png");
  if (!haveColours) return UsageError("quantize needs --colors N");
  if (colours < kQuantizeMinColours || colours > kQuantizeMaxColours)
    return UsageError("--colors takes a number from 3 to 256");
  if (output != "-" && ExtensionOf(output) != "png") return UsageError("quantize: OUT must end in .png");
  if (SameFile(input, output)) return Complain(output, "output would overwrite the input", 2);

  std::string error;
  Picture picture;
  if (!ReadPicture(input, &picture, &error)) return Complain(input, error, 1);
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
  if (produced == 0) return Complain(input, "cannot be quantized: not enough memory", 1);

  Picture out;
  out.width = picture.width;
  out.height = picture.height;
  out.channels = 1;
  out.pixels.assign(pixels.begin(), pixels.begin() + pixelCount);
  for (int i = 0; i < produced; ++i) out.palette.insert(out.palette.end(), {palette[3 * i + 2], palette[3 * i + 1], palette[3 * i]});
  if (!WritePicture(output, out, &error)) return Complain(output, error, 1);
  return 0;
}
