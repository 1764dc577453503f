// `cod decode`: a COD file to a picture, through the same DIB layout the module builds.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>

#include "codec/dib_layout.h"
#include "decode/decode.h"
#include "quorvane/quorvane.h"
#include "tools/cod_commands.h"
#include "tools/cod_read.h"
#include "tools/image_io.h"

using namespace quorvane;

namespace {

// Larger than any image a COD header can describe (2^30 samples a plane).
constexpr long long kMostMaxPixels = 1LL << 40;

const char kHelp[] =
    "usage: cod decode IN.cod... (-o OUT | -d DIR [--format png|bmp|ppm|pgm|pnm]) [options]\n"
    "  OUT's extension chooses the format: .png, .bmp (the packed DIB behind a file header), .ppm,\n"
    "  .pgm (grey images only) or .pnm; under -d DIR each output is DIR/<input name>.<format>\n"
    "  (default png), and so is standard output (-o -)\n"
    "  --palette       decode as on a 256-colour palette display (median cut, dithered)\n"
    "  --no-dither     with --palette: map colours without dithering\n"
    "  --scale 1/N     reduced size, N a power of two up to 2^levels: the picture at 1/N of its size,\n"
    "                  ceil(width / N) x ceil(height / N), from the pyramid level of that size (the\n"
    "                  incremental display's preview there); the reconstruction stops at that level\n"
    "  --max-pixels N  refuse images whose padded planes exceed N samples (default 67108864)\n";

struct DecodeSettings {
  bool palette = false, dither = true;
  long long maxPixels = QV_DEFAULT_MAX_PIXELS;
  int scaleShift = 0;  // --scale 1/2^scaleShift
};

// The packed DIB exactly as the module builds it (header, colour table for 8-bit output, bottom-up
// rows padded to 4 bytes, the padding of palette rows as the pipeline leaves it), decoded on a
// record of its own. Empty when the decode fails.
std::vector<uint8_t> PackedDib(const std::vector<uint8_t>& file, bool palette, bool dither, bool* truncated,
                               std::string* error) {
  ImageHeader header;
  if (const char* refusal = ParseImageHeader(file.data(), uint32_t(file.size()), &header)) {
    *error = refusal;
    return {};
  }
  const auto state = std::make_unique<DecoderState>();
  state->paletteDisplay = palette ? 1 : 0;
  const int16_t imageBpp = int16_t(header.bitsPerPixel);
  std::vector<uint8_t> dib(DibBytes(header, palette || imageBpp < 12), 0);
  if (DecodeToDib(*state, file.data(), uint32_t(file.size()), dib.data(), imageBpp, dither ? 1 : 0, 0)) {
    *error = state->failureReason ? state->failureReason : "cannot be decoded";
    return {};
  }
  *truncated = state->readPastEnd != 0;
  DibHeader written;
  std::memcpy(&written, dib.data(), sizeof written);
  const bool indexed = written.biBitCount == 8;
  dib.resize(sizeof(DibHeader) + (indexed ? 1024 : 0) + size_t(indexed ? header.bitsSize8 : header.bitsSize));
  return dib;
}

// The library's picture for the picture writers: grey, RGB, or indices with a palette.
Picture PictureOf(const qv_image& image, bool greyImage) {
  Picture picture;
  picture.width = int(image.width);
  picture.height = int(image.height);
  const bool indexed = image.format == QV_FORMAT_INDEXED;
  picture.channels = indexed ? 1 : 3;
  if (indexed && !greyImage) picture.palette.assign(image.palette, image.palette + 768);
  const size_t rowBytes = size_t(image.width) * picture.channels;
  picture.pixels.resize(rowBytes * image.height);
  for (unsigned long r = 0; r < image.height; ++r) {
    const uint8_t* src = image.pixels + r * image.stride;
    uint8_t* dst = &picture.pixels[r * rowBytes];
    if (image.format == QV_FORMAT_BGR) {
      for (unsigned long k = 0; k < image.width; ++k) {
        dst[3 * k] = src[3 * k + 2];
        dst[3 * k + 1] = src[3 * k + 1];
        dst[3 * k + 2] = src[3 * k];
      }
    } else {
      std::memcpy(dst, src, rowBytes);
    }
  }
  return picture;
}

// "1/N" (or "1") with N a power of two up to 1024: the shift log2 N; -1 for anything else.
int ParseScale(const std::string& text) {
  if (text == "1") return 0;
  if (text.size() < 3 || text.compare(0, 2, "1/") != 0) return -1;
  const std::string digits = text.substr(2);
  if (digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  const int divisor = std::stoi(digits);
  for (int shift = 0; shift <= 10; ++shift)
    if (divisor == 1 << shift) return shift;
  return -1;
}

void WarnIfTruncated(const std::string& input, bool truncated) {
  if (truncated) std::cerr << "cod: " << input << ": warning: truncated: the coded data ends before the planes do\n";
}

// Reads IN.cod and its header, and refuses it above --max-pixels. A failure is told; returns the status.
int ReadCod(const std::string& input, const DecodeSettings& settings, std::vector<uint8_t>* file, qv_info* info) {
  std::string error;
  if (!ReadCodFile(input, file, &error)) return Complain(input, error, 1);
  if (qv_get_info(file->data(), file->size(), info) != QV_OK) return Complain(input, info->reason, 1);
  const uint64_t samples = uint64_t(info->padded_width) * info->padded_height;
  if (samples > uint64_t(settings.maxPixels))
    return Complain(input, "image of " + std::to_string(info->padded_width) + " x " + std::to_string(info->padded_height) +
                               " samples exceeds --max-pixels " + std::to_string(settings.maxPixels) +
                               " (--max-pixels " + std::to_string(samples) + " decodes it)", 1);
  return 0;
}

// The file decoded through the library as a picture for the writers. A failure is told.
int DecodeToPicture(const std::string& input, const std::vector<uint8_t>& file, const qv_info& info,
                    const DecodeSettings& settings, Picture* picture) {
  const bool palette = settings.palette, dither = settings.dither;
  const size_t maxPixels = size_t(std::min<unsigned long long>(settings.maxPixels, SIZE_MAX));
  // The module's output: a palette image on a palette display and for grey images (the grey ramp),
  // blue, green, red rows otherwise.
  const bool greyImage = !info.colour;
  const qv_format format = palette || greyImage ? QV_FORMAT_INDEXED : QV_FORMAT_BGR;
  std::unique_ptr<qv_decoder, void (*)(qv_decoder*)> decoder(qv_decoder_new(), qv_decoder_free);
  if (!decoder) return Complain(input, "not enough memory to decode the image", 1);
  qv_set_limits(decoder.get(), maxPixels, SIZE_MAX);
  qv_set_palette(decoder.get(), palette ? 1 : 0, dither ? 1 : 0);
  qv_set_scale(decoder.get(), settings.scaleShift);
  qv_set_threads(decoder.get(), 0);  // every processor; the pixels are the same for any count
  qv_image image;
  const qv_status status = qv_decode(decoder.get(), file.data(), file.size(), format, &image);
  if (status != QV_OK) {
    const char* reason = qv_decoder_message(decoder.get());
    return Complain(input, reason ? reason : qv_status_message(status), 1);
  }
  WarnIfTruncated(input, qv_decoder_truncated(decoder.get()) != 0);
  struct ImageRelease {
    qv_decoder* decoder;
    qv_image* image;
    ~ImageRelease() { qv_image_free(decoder, image); }
  } release{decoder.get(), &image};
  *picture = PictureOf(image, greyImage);
  return 0;
}

// One file's decode, the work the batch driver does per input: IN.cod to OUT in format.
int DecodeOne(const std::string& input, const std::string& output, const std::string& format,
              const DecodeSettings& settings) {
  if (SameFile(input, output)) return Complain(output, "output would overwrite the input", 2);
  std::vector<uint8_t> file;
  qv_info info;
  if (const int status = ReadCod(input, settings, &file, &info)) return status;
  if (settings.scaleShift > info.levels)
    return Complain(input, "--scale 1/" + std::to_string(1 << settings.scaleShift) + " is beyond the file's " +
                               std::to_string(info.levels) + " levels (the smallest is 1/" +
                               std::to_string(1 << info.levels) + ")", 1);
  const bool palette = settings.palette, dither = settings.dither;
  std::string error;
  // A reduced picture, which the module never builds, goes through the picture writers as BMP too.
  if (format == "bmp" && settings.scaleShift == 0) {
    // Exactly the packed DIB, behind a file header.
    bool truncated = false;
    const std::vector<uint8_t> dib = PackedDib(file, palette, dither, &truncated, &error);
    if (dib.empty()) return Complain(input, error, 1);
    WarnIfTruncated(input, truncated);
    DibHeader written;
    std::memcpy(&written, dib.data(), sizeof written);
    const bool indexed = written.biBitCount == 8;
    // The 14-byte file header: "BM", file size, two reserved words, offset of the rows.
    constexpr size_t kFileHeaderBytes = 14;
    std::vector<uint8_t> bytes(kFileHeaderBytes + dib.size(), 0);
    const uint32_t fileBytes = uint32_t(bytes.size());
    const uint32_t rowsAt = uint32_t(kFileHeaderBytes + sizeof(DibHeader) + (indexed ? 1024 : 0));
    bytes[0] = 'B';
    bytes[1] = 'M';
    for (int k = 0; k < 4; ++k) {
      bytes[2 + k] = uint8_t(fileBytes >> (8 * k));
      bytes[10 + k] = uint8_t(rowsAt >> (8 * k));
    }
    std::memcpy(bytes.data() + kFileHeaderBytes, dib.data(), dib.size());
    if (!WriteWholeFile(output, bytes, &error)) return Complain(output, error, 1);
    return 0;
  }
  Picture picture;
  if (const int status = DecodeToPicture(input, file, info, settings, &picture)) return status;
  if (!WritePictureAs(output, format, picture, &error)) return Complain(output, error, 1);
  return 0;
}

}  // namespace

int DecodeCodPicture(const std::string& input, Picture* picture) {
  const DecodeSettings settings;
  std::vector<uint8_t> file;
  qv_info info;
  if (const int status = ReadCod(input, settings, &file, &info)) return status;
  return DecodeToPicture(input, file, info, settings, picture);
}

int RunDecode(const Arguments& args) {
  FileArguments files;
  DecodeSettings settings;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::cout << kHelp;
      return 0;
    } else if (a == "--palette") {
      settings.palette = true;
    } else if (a == "--no-dither") {
      settings.dither = false;
    } else if (a == "--scale") {
      settings.scaleShift = i + 1 < args.size() ? ParseScale(args[++i]) : -1;
      if (settings.scaleShift < 0) return UsageError("--scale takes 1/N, N a power of two from 1 to 1024");
    } else if (a == "--max-pixels") {
      if (i + 1 >= args.size() || !ParseWholeNumber(args[++i], 1, kMostMaxPixels, &settings.maxPixels))
        return UsageError("--max-pixels takes a whole number from 1 to " + std::to_string(kMostMaxPixels));
    } else if (!TakeFileArgument(args, &i, &files)) {
      return UsageError("decode: unknown option '" + a + "'");
    }
  }
  return RunForEachInput(files, {"decode", {"png", "bmp", "ppm", "pgm", "pnm"}, "png", false}, "decode the image",
                         [&](const std::string& input, const std::string& output, const std::string& format) {
                           return DecodeOne(input, output, format, settings);
                         });
}
