#include "archive/conversion.h"

#include <quorvane/quorvane.h>

#include <cstdio>
#include <memory>

#include "archive/png_writer.h"

namespace archive {
namespace {

constexpr char kTruncated[] = "truncated: the coded data ends before the planes do";

std::string Reason(const qv_decoder* decoder, qv_status status) {
  const char* message = decoder ? qv_decoder_message(decoder) : nullptr;
  return message ? message : qv_status_message(status);
}

}  // namespace

bool LooksLikeCod(const uint8_t* data, size_t size) {
  return size >= 8 && data[0] == 'Z' && data[1] == 'Y' && data[2] == 'N' && data[3] == '2' && data[5] >= '3' &&
         data[5] <= '5' && data[7] == 'Z';
}

std::string RevisionText(uint8_t byte) {
  if (byte > 0x20 && byte < 0x7F) return std::string(1, char(byte));
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", unsigned(byte));
  return text;
}

Conversion ConvertCod(const uint8_t* data, size_t size) {
  // An empty file is a file that ends inside its header, not a missing argument.
  static const uint8_t kNothing = 0;
  if (size == 0) data = &kNothing;
  Conversion result;
  result.status = "failed";
  qv_info info{};
  qv_get_info(data, size, &info);
  if (info.known) {
    result.version = "2." + std::to_string(info.version_minor);
    result.revision = RevisionText(data[6]);
    result.width = (long long)info.width;
    result.height = (long long)info.height;
    result.colour = info.colour ? "colour" : "grey";
    result.levels = info.levels;
  }
  std::unique_ptr<qv_decoder, void (*)(qv_decoder*)> decoder(qv_decoder_new(), qv_decoder_free);
  if (!decoder) {
    result.message = "not enough memory to decode the image";
    return result;
  }
  unsigned long width = 0, height = 0;
  qv_status status = qv_output_size(decoder.get(), data, size, &width, &height);
  if (status != QV_OK) {
    result.message = Reason(decoder.get(), status);
    return result;
  }
  const int channels = info.colour ? 3 : 1;
  std::vector<uint8_t> pixels;
  try {
    pixels.resize(size_t(width) * height * channels);
  } catch (const std::bad_alloc&) {
    result.message = "not enough memory to decode the image";
    return result;
  }
  status = qv_decode_into(decoder.get(), data, size, channels == 3 ? QV_FORMAT_RGB : QV_FORMAT_GREY, pixels.data(),
                          size_t(width) * channels, pixels.size(), nullptr);
  if (status != QV_OK) {
    result.message = Reason(decoder.get(), status);
    return result;
  }
  const bool truncated = qv_decoder_truncated(decoder.get()) != 0;
  std::string error;
  if (!EncodePng(int(width), int(height), channels, pixels.data(), &result.png, &error)) {
    result.png.clear();
    result.message = error;
    return result;
  }
  result.status = truncated ? "truncated" : "converted";
  result.message = truncated ? kTruncated : "";
  return result;
}

void DescribeIn(const Conversion& c, ManifestEntry* entry) {
  entry->version = c.version;
  entry->revision = c.revision;
  entry->width = c.width;
  entry->height = c.height;
  entry->colour = c.colour;
  entry->levels = c.levels;
  entry->status = c.status;
  entry->message = c.message;
}

}  // namespace archive
