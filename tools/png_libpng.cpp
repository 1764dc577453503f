// PNG reading and writing through libpng.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "tools/image_io_backend.h"

namespace {

struct PngMemoryReader {
  const std::vector<uint8_t>* bytes;
  size_t pos;
};

void PngRead(png_structp png, png_bytep out, png_size_t count) {
  auto* reader = static_cast<PngMemoryReader*>(png_get_io_ptr(png));
  if (reader->pos + count > reader->bytes->size()) png_error(png, "truncated PNG");
  std::memcpy(out, reader->bytes->data() + reader->pos, count);
  reader->pos += count;
}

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
// header that claims more is refused before its rows are allocated.
constexpr uint64_t kDeflateMaxRatio = 1032;

// The readers of the other formats take at most this many pixels a side.
constexpr png_uint_32 kMaxSide = 65535;

}  // namespace

bool DecodePng(const std::vector<uint8_t>& bytes, Picture* picture, std::string* error) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngQuietError, PngIgnoreWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return Fail(error, "out of memory reading PNG");
  }
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Fail(error, "not a readable PNG file");
  }
  PngMemoryReader reader{&bytes, 0};
  png_set_read_fn(png, &reader, PngRead);
  png_set_user_limits(png, kMaxSide, kMaxSide);
  png_read_info(png, info);
  if (uint64_t(png_get_rowbytes(png, info)) * png_get_image_height(png, info) > kDeflateMaxRatio * (bytes.size() + 1))
    png_error(png, "PNG claims more pixels than it holds");
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_packing(png);
  png_read_update_info(png, info);
  const int colourType = png_get_color_type(png, info);
  picture->width = int(png_get_image_width(png, info));
  picture->height = int(png_get_image_height(png, info));
  picture->channels = (colourType & PNG_COLOR_MASK_COLOR) ? 3 : 1;
  picture->palette.clear();
  if (png_get_rowbytes(png, info) != size_t(picture->width) * picture->channels) png_error(png, "unexpected PNG layout");
  picture->pixels.assign(size_t(picture->width) * picture->height * picture->channels, 0);
  rows.resize(picture->height);
  for (int r = 0; r < picture->height; ++r) rows[r] = picture->pixels.data() + size_t(r) * picture->width * picture->channels;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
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
