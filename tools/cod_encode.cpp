// `cod encode`: a PNG, JPEG, BMP or PNM/PAM picture to a COD file.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>

#include "codec/codec.h"
#include "encoder/encoder.h"
#include "quorvane/quorvane.h"
#include "tools/cod_commands.h"
#include "tools/image_io.h"
#include "tools/picture_prepare.h"

using namespace quorvane;

namespace {

const char kHelp[] =
    "usage: cod encode IN... (-o OUT.cod | -d DIR) [options]\n"
    "  IN is a PNG, JPEG, BMP, PBM/PGM/PPM or PAM picture, 1 x 1 to 32767 x 32767 pixels.\n"
    "  Without a rate option the quality is 75, as other codecs' tools default to. A file of 80000\n"
    "  bytes or more, which the module refuses to show, gets a warning unless --size or --bpp asked\n"
    "  for it.\n"
    "  --size BYTES         at most BYTES bytes, as close below as the picture allows\n"
    "  --bpp X              at most X bits per pixel (the same, as a rate)\n"
    "  --quality Q          a fixed quality, 0 (smallest) to 100 (finest); default 75\n"
    "  --fit-module         whatever the rate, keep the file under 80000 bytes (the best quality\n"
    "                       that fits when the rate asks for more)\n"
    "  --levels L           decomposition levels (default: 5, or fewer for a small picture, or where\n"
    "                       a size target gives 40 dB or more and fewer decode better); above 7\n"
    "                       the decoder's 16-bit samples may overflow in bright or dark areas\n"
    "  --version V          2.3, 2.4 or 2.5 (default 2.5)\n"
    "  --grey               code a colour picture as grey\n"
    "  --colour             code a colour picture as colour even when all its pixels are grey\n"
    "  --background RRGGBB  the colour under transparent pixels (default FFFFFF, white)\n"
    "  --chroma-uncoded N   finest levels of the chrominance planes left uncoded (default 0)\n"
    "  --restart            give each plane a restart stream (by default where it saves bytes)\n"
    "  --parallel-decode    place plane y's restart stream where its two streams take equal decoding\n"
    "                       work, so that a decoder decodes them side by side (by default only where\n"
    "                       that costs under 0.5 % of the plane's bytes)\n"
    "  --threads N          threads to use (default: one per processor)\n"
    "  --max-pixels N       refuse pictures of more than N pixels before reading them whole\n"
    "                       (default 67108864: the cost of an encode grows with the pixels)\n"
    "  --quiet              no progress line (shown on a terminal for encodes longer than a second)\n"
    "  --verbose            print the bytes per plane and the PSNR of the file on standard error\n";

// The largest a file can be for the decoder, which sizes files in 32 bits.
constexpr long long kMostBytes = 0xFFFFFFFFLL;

}  // namespace

int EncodeOne(const std::string& input, const std::string& output, EncodeOptions options, const PrepareOptions& prepare,
              bool verbose, bool quiet);

int RunEncode(const Arguments& args) {
  FileArguments files;
  EncodeOptions options;
  PrepareOptions prepare;
  bool verbose = false, quiet = false;
  int rateOptions = 0;
  long long maxPixels = QV_DEFAULT_MAX_PIXELS;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    double number = 0;
    long long integer = 0;
    if (a == "--help" || a == "-h") {
      std::cout << kHelp;
      return 0;
    } else if (a == "--size" && hasValue) {
      if (!ParseWholeNumber(args[++i], 1, kMostBytes, &integer))
        return UsageError("--size takes a number of bytes from 1 to " + std::to_string(kMostBytes));
      options.target = RateTarget::kBytes;
      options.targetBytes = integer;
      ++rateOptions;
    } else if (a == "--bpp" && hasValue) {
      if (!ParseRealNumber(args[++i], 0, 64, &number) || number <= 0)
        return UsageError("--bpp takes a number above 0 and at most 64");
      options.target = RateTarget::kBytes;
      options.quality = number;  // converted once the picture size is known
      options.targetBytes = -1;
      ++rateOptions;
    } else if (a == "--quality" && hasValue) {
      if (!ParseRealNumber(args[++i], 0, 100, &number))
        return UsageError("--quality takes a number from 0 to 100");
      options.target = RateTarget::kQuality;
      options.quality = number;
      ++rateOptions;
    } else if (a == "--levels" && hasValue) {
      if (!ParseWholeNumber(args[++i], 0, 10, &integer))
        return UsageError("--levels takes a number from 0 to 10");
      options.levels = int(integer);
    } else if (a == "--version" && hasValue) {
      const std::string& v = args[++i];
      if (v == "2.3") {
        options.minorVersion = 3;
      } else if (v == "2.4") {
        options.minorVersion = 4;
      } else if (v == "2.5") {
        options.minorVersion = 5;
      } else {
        return UsageError("--version takes 2.3, 2.4 or 2.5");
      }
    } else if (a == "--grey" || a == "--gray") {
      options.grey = true;
    } else if (a == "--colour" || a == "--color") {
      prepare.keepColour = true;
    } else if (a == "--background" && hasValue) {
      if (!ParseBackground(args[++i], prepare.background)) return UsageError("--background takes a colour as RRGGBB");
    } else if (a == "--chroma-uncoded" && hasValue) {
      if (!ParseWholeNumber(args[++i], 0, 10, &integer))
        return UsageError("--chroma-uncoded takes a number from 0 to 10");
      options.chromaUncoded = int(integer);
    } else if (a == "--fit-module") {
      options.fitModule = true;
    } else if (a == "--max-pixels" && hasValue) {
      if (!ParseWholeNumber(args[++i], 1, 1LL << 30, &maxPixels))
        return UsageError("--max-pixels takes a whole number from 1 to " + std::to_string(1LL << 30));
    } else if (a == "--threads" && hasValue) {
      if (!ParseWholeNumber(args[++i], 1, 1024, &integer))
        return UsageError("--threads takes a number from 1 to 1024");
      options.threads = int(integer);
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--restart") {
      options.restart = 1;
    } else if (a == "--parallel-decode") {
      options.parallelDecode = true;
    } else if (a == "--verbose" || a == "-v") {
      verbose = true;
    } else if (!TakeFileArgument(args, &i, &files)) {
      return UsageError("encode: unknown option or missing value '" + a + "'");
    }
  }
  if (rateOptions > 1) return UsageError("encode: give at most one of --size, --bpp and --quality");
  SetMaxPicturePixels(uint64_t(maxPixels));
  return RunForEachInput(files, {"encode", {"cod"}, "cod", false, true}, "encode the picture",
                         [&](const std::string& input, const std::string& output, const std::string&) {
                           return EncodeOne(input, output, options, prepare, verbose, quiet);
                         });
}

// One picture to one COD file.
int EncodeOne(const std::string& input, const std::string& output, EncodeOptions options, const PrepareOptions& prepare,
              bool verbose, bool quiet) {
  if (SameFile(input, output)) return Complain(output, "output would overwrite the input", 2);

  std::string error;
  Picture picture;
  if (!ReadPicture(input, &picture, &error)) return Complain(input, error, 1);
  std::string note;
  try {
    note = PrepareForCoding(&picture, prepare);
  } catch (const std::bad_alloc&) {
    return Complain(input, "not enough memory to read the picture", 1);
  }
  if (!note.empty()) std::cerr << "cod: " << input << ": " << note << "\n";
  if (options.target == RateTarget::kBytes && options.targetBytes < 0) {
    const double bytes = std::floor(options.quality * double(picture.width) * picture.height / 8.0);
    if (bytes < 1) return Complain(input, "--bpp gives a target below one byte", 1);
    options.targetBytes = (long long)bytes;
  }

  EncoderPicture source;
  source.width = picture.width;
  source.height = picture.height;
  source.channels = picture.channels;
  source.pixels = picture.pixels.data();
  // A progress line for long encodes, on a terminal only; the encoder calls it from this thread.
  const auto started = std::chrono::steady_clock::now();
  bool progressShown = false;
  if (!quiet && isatty(fileno(stderr))) {
    options.progress = [&](double fraction) {
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      if (seconds < 1.0 || fraction >= 1.0) return;
      std::fprintf(stderr, "\rcod: %s: encoding, %3d%%", input.c_str(), int(fraction * 100));
      std::fflush(stderr);
      progressShown = true;
    };
  }
  auto endProgress = [&] {
    if (progressShown) std::fprintf(stderr, "\r\033[K");
    progressShown = false;
  };
  EncodeResult result;
  try {
    const bool encoded = EncodePicture(source, options, &result, &error);
    endProgress();
    if (!encoded) return Complain(input, error, 1);
  } catch (const std::bad_alloc&) {
    endProgress();
    return Complain(input, "not enough memory to encode the picture", 1);
  }
  if (!WriteWholeFile(output, result.file, &error)) return Complain(output, error, 1);
  if (result.file.size() >= kModuleFileLimit && options.target != RateTarget::kBytes)
    Complain(output, "warning: " + std::to_string(result.file.size()) +
                         " bytes; the module shows only files under 80000 bytes (--fit-module keeps it under)",
             0);
  if (verbose) {
    const char* names = "yiq";
    std::fprintf(stderr, "%s: %d x %d, %s, %d levels", output.c_str(), picture.width, picture.height,
                 result.planes == 3 ? "colour" : "grey", result.levels);
    if (result.planes == 3) std::fprintf(stderr, ", chroma uncoded %d", result.chromaUncoded);
    std::fprintf(stderr, ", step %.3f\n", result.step);
    for (int p = 0; p < result.planes; ++p) {
      std::fprintf(stderr, "  plane %c: %lld bytes", names[p], (long long)result.planeBytes[p]);
      const double first = result.streamWork[p][0], second = result.streamWork[p][1];
      if (second > 0)
        std::fprintf(stderr, ", restart stream: the streams' decoding work %.0f %% / %.0f %%",
                     100.0 * first / (first + second), 100.0 * second / (first + second));
      std::fprintf(stderr, "\n");
    }
    std::fprintf(stderr, "  file: %zu bytes, %.4f bits per pixel, PSNR %.2f dB\n", result.file.size(),
                 8.0 * double(result.file.size()) / (double(picture.width) * picture.height), result.psnr);
  }
  return 0;
}
