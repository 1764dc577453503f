// PNG reading and writing through libpng.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>

#include "tools/image_io_backend.h"
#include "tools/picture_readers.h"

namespace {

void PngWrite(png_structp png, png_bytep data, png_size_t count) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + count);
}

void PngFlush(png_structp) {}

// Warnings (such as a known-bad colour profile) do not stop a read; the tools stay quiet about them.
void PngIgnoreWarning(png_structp, png_const_charp) {}

// Errors end the call through its jump buffer without a word: the caller's one line says it.
[[noreturn]] void PngQuietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Deflate packs at most 1032 bytes into one, so a file this short cannot hold more pixel data; a
// header that claims more is refused before anything is allocated.
constexpr uint64_t kDeflateMaxRatio = 1032;

// One pass over a PNG read from an InputFile: the header, then the rows, kept or only decoded.
// Everything that lives across the jump buffer is here, outside the function that sets it.
struct PngRead {
  InputFile* in;
  size_t pos = 0;
  bool keep = false;          // store the rows in picture, else decode them to see they are there
  bool trialDone = false;     // the rows were decoded once without being kept
  bool outOfMemory = false;
  std::string refusal;        // our own reason, when the pass was stopped for one
  Picture* picture;
  std::vector<uint8_t> rows;  // one row, or every row of an interlaced picture that is kept
};

void PngReadBytes(png_structp png, png_bytep out, png_size_t count) {
  auto* job = static_cast<PngRead*>(png_get_io_ptr(png));
  size_t have = 0;
  try {
    have = job->in->Fetch(uint64_t(job->pos) + count);
  } catch (const std::bad_alloc&) {
    job->outOfMemory = true;
  }
  if (job->outOfMemory) png_error(png, "out of memory");
  if (have < job->pos + count) {
    job->refusal = "truncated PNG file";
    png_error(png, "truncated");
  }
  std::memcpy(out, job->in->data() + job->pos, count);
  job->pos += count;
}

[[noreturn]] void PngReadError(png_structp png, png_const_charp message) {
  auto* job = static_cast<PngRead*>(png_get_error_ptr(png));
  if (std::strstr(message, "memory") || std::strstr(message, "Memory")) job->outOfMemory = true;
  png_longjmp(png, 1);
}

// Runs fn, turning a failed allocation into the job's out-of-memory flag; false when it failed.
template <typename Fn>
bool Allocating(PngRead& job, Fn fn) {
  try {
    fn();
    return true;
  } catch (const std::bad_alloc&) {
    job.outOfMemory = true;
    return false;
  }
}

// One pass; false when the file was refused (job says why). When the picture is larger than the
// file makes plausible and no trial has run, the pass is the trial and keeps nothing.
bool PngPass(PngRead& job) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, PngReadError, PngIgnoreWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    job.outOfMemory = true;
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  job.pos = 0;
  png_set_read_fn(png, &job, PngReadBytes);
  // Sides are checked below with a message of their own; libpng's limit only has to let them by.
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_read_info(png, info);
  const uint32_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  if (!CheckPictureSides(width, height, &job.refusal)) png_error(png, "size");
  const uint64_t knownSize = job.in->knownSize();
  if (knownSize && uint64_t(png_get_rowbytes(png, info) + 1) * height > kDeflateMaxRatio * (knownSize + 1)) {
    job.refusal = "PNG claims more pixels than its data can hold";
    png_error(png, "claim");
  }
  const int colourType = png_get_color_type(png, info), bitDepth = png_get_bit_depth(png, info);
  const bool paletted = colourType == PNG_COLOR_TYPE_PALETTE;
  png_colorp colours = nullptr;
  int colourCount = 0;
  png_bytep paletteAlpha = nullptr;
  int alphaCount = 0;
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (paletted) {
    png_get_PLTE(png, info, &colours, &colourCount);
    if (transparency) png_get_tRNS(png, info, &paletteAlpha, &alphaCount, nullptr);
    png_set_packing(png);  // one index a byte
  } else {
    if (bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (transparency) png_set_tRNS_to_alpha(png);
  }
#ifdef PNG_READ_SCALE_16_TO_8_SUPPORTED
  png_set_scale_16(png);
#else
  png_set_strip_16(png);
#endif
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int inChannels = png_get_channels(png, info);
  if (png_get_rowbytes(png, info) != size_t(width) * inChannels) png_error(png, "unexpected PNG layout");

  // A palette of greys gives a grey picture; transparency comes from an alpha channel or tRNS.
  bool greyPalette = paletted;
  for (int i = 0; greyPalette && i < colourCount; ++i)
    greyPalette = colours[i].red == colours[i].green && colours[i].green == colours[i].blue;
  const int channels = paletted ? (greyPalette ? 1 : 3) : (colourType & PNG_COLOR_MASK_COLOR) ? 3 : 1;
  const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) || (transparency && (!paletted || alphaCount > 0));
  const uint64_t pictureBytes = uint64_t(width) * height * (channels + (alpha ? 1 : 0));
  // The header is trusted now: the rest of the file will be read, so take room for it at once.
  if (!Allocating(job, [&] { job.in->Reserve(4 * pictureBytes + (uint64_t(1) << 20)); })) png_error(png, "memory");
  if (!job.trialDone && NeedsTrialDecode(pictureBytes, *job.in)) {
    // The trial: every row decoded into one row's buffer, then the end of the file checked.
    if (!Allocating(job, [&] { job.rows.assign(size_t(width) * inChannels, 0); })) png_error(png, "memory");
    for (int pass = 0; pass < passes; ++pass)
      for (uint32_t y = 0; y < height; ++y) png_read_row(png, job.rows.data(), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    job.trialDone = true;
    return true;
  }
  job.keep = true;
  Picture* picture = job.picture;
  const size_t rowBytes = size_t(width) * inChannels;
  const bool wholeImage = passes > 1;
  if (!Allocating(job, [&] {
        StartPicture(picture, int(width), int(height), channels, alpha);
        job.rows.assign(wholeImage ? rowBytes * height : rowBytes, 0);
      }))
    png_error(png, "memory");
  const auto convert = [&](const uint8_t* src, uint32_t y) {
    uint8_t* dst = &picture->pixels[size_t(y) * width * channels];
    uint8_t* opacity = alpha ? &picture->alpha[size_t(y) * width] : nullptr;
    for (uint32_t x = 0; x < width; ++x) {
      if (paletted) {
        const int index = src[x];
        const png_color c = index < colourCount ? colours[index] : png_color{0, 0, 0};
        if (channels == 1) {
          dst[x] = c.red;
        } else {
          dst[3 * x] = c.red, dst[3 * x + 1] = c.green, dst[3 * x + 2] = c.blue;
        }
        if (opacity) opacity[x] = index < alphaCount ? paletteAlpha[index] : 255;
      } else {
        const uint8_t* s = src + size_t(x) * inChannels;
        std::memcpy(dst + size_t(x) * channels, s, size_t(channels));
        if (opacity) opacity[x] = s[channels];
      }
    }
  };
  if (wholeImage) {
    for (int pass = 0; pass < passes; ++pass)
      for (uint32_t y = 0; y < height; ++y) png_read_row(png, job.rows.data() + size_t(y) * rowBytes, nullptr);
    for (uint32_t y = 0; y < height; ++y) convert(job.rows.data() + size_t(y) * rowBytes, y);
  } else {
    for (uint32_t y = 0; y < height; ++y) {
      png_read_row(png, job.rows.data(), nullptr);
      convert(job.rows.data(), y);
    }
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

bool DecodePng(InputFile& in, Picture* picture, std::string* error) {
  PngRead job;
  job.in = &in;
  job.picture = picture;
  bool ok = PngPass(job);
  if (ok && !job.keep) ok = PngPass(job);  // after a trial, the pass that keeps the rows
  if (ok) return true;
  *picture = Picture();
  if (job.outOfMemory) return Fail(error, kReadOutOfMemory);
  return Fail(error, job.refusal.empty() ? "not a readable PNG file" : job.refusal);
}

bool EncodePng(const Picture& picture, std::vector<uint8_t>* out, std::string* error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngQuietError, PngIgnoreWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return Fail(error, "out of memory writing PNG");
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return Fail(error, "cannot encode PNG");
  }
  png_set_write_fn(png, out, PngWrite, PngFlush);
  const bool indexed = !picture.palette.empty();
  const int type = indexed ? PNG_COLOR_TYPE_PALETTE : picture.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
  png_set_IHDR(png, info, picture.width, picture.height, 8, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> colours;
  if (indexed) {
    for (size_t i = 0; i + 2 < picture.palette.size(); i += 3)
      colours.push_back({picture.palette[i], picture.palette[i + 1], picture.palette[i + 2]});
    png_set_PLTE(png, info, colours.data(), int(colours.size()));
  }
  png_write_info(png, info);
  const size_t rowBytes = size_t(picture.width) * picture.channels;
  for (int r = 0; r < picture.height; ++r)
    png_write_row(png, const_cast<png_bytep>(picture.pixels.data() + r * rowBytes));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}
