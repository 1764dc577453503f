// `cod decode`: a COD file to a picture, through the same DIB layout the module builds.
#include <cerrno>
#include <cstdint>
#include <memory>
#include <cstring>
#include <iostream>

#include "codec/dib_layout.h"
#include "decode/decode.h"
#include "quorvane/quorvane.h"
#include "tools/cod_commands.h"
#include "tools/image_io.h"

namespace {

const char kHelp[] =
    "usage: cod decode IN.cod -o OUT [--palette] [--no-dither] [--max-pixels N]\n"
    "  OUT's extension chooses the format: .png, .bmp (the packed DIB behind a file header), .ppm, .pgm\n"
    "  --palette       decode as on a 256-colour palette display (median cut, dithered)\n"
    "  --no-dither     with --palette: map colours without dithering\n"
    "  --max-pixels N  refuse images whose padded planes exceed N samples (default 67108864)\n";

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

}  // namespace

int RunDecode(const Arguments& args) {
  std::string input, output;
  bool palette = false, dither = true;
  long long maxPixels = QV_DEFAULT_MAX_PIXELS;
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
  if (!ReadWholeFile(input, &file, &error)) return Complain(input, error, 1);
  qv_info info;
  if (qv_get_info(file.data(), file.size(), &info) != QV_OK) return Complain(input, info.reason, 1);

  if (uint64_t(info.padded_width) * info.padded_height > uint64_t(maxPixels))
    return Complain(input, "image of " + std::to_string(info.padded_width) + " x " + std::to_string(info.padded_height) +
                               " samples exceeds --max-pixels", 1);
  const auto warnIfTruncated = [&](bool truncated) {
    if (truncated) std::cerr << "cod: " << input << ": warning: truncated: the coded data ends before the planes do\n";
  };

  if (ext == "bmp") {
    // Exactly the packed DIB, behind a file header.
    bool truncated = false;
    const std::vector<uint8_t> dib = PackedDib(file, palette, dither, &truncated, &error);
    if (dib.empty()) return Complain(input, error, 1);
    warnIfTruncated(truncated);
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

  // The module's output: a palette image on a palette display and for grey images (the grey ramp),
  // blue, green, red rows otherwise.
  const bool greyImage = !info.colour;
  const qv_format format = palette || greyImage ? QV_FORMAT_INDEXED : QV_FORMAT_BGR;
  std::unique_ptr<qv_decoder, void (*)(qv_decoder*)> decoder(qv_decoder_new(), qv_decoder_free);
  if (!decoder) return Complain(input, "not enough memory to decode", 1);
  qv_set_limits(decoder.get(), size_t(maxPixels), SIZE_MAX);
  qv_set_palette(decoder.get(), palette ? 1 : 0, dither ? 1 : 0);
  qv_image image;
  const qv_status status = qv_decode(decoder.get(), file.data(), file.size(), format, &image);
  if (status != QV_OK) {
    const char* reason = qv_decoder_message(decoder.get());
    return Complain(input, reason ? reason : qv_status_message(status), 1);
  }
  warnIfTruncated(qv_decoder_truncated(decoder.get()) != 0);
  struct ImageRelease {
    qv_decoder* decoder;
    qv_image* image;
    ~ImageRelease() { qv_image_free(decoder, image); }
  } release{decoder.get(), &image};
  const Picture picture = PictureOf(image, greyImage);
  if (!WritePicture(output, picture, &error)) return Complain(output, error, 1);
  return 0;
}
