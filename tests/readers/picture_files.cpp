// Writers of the reader tests' picture files; see picture_files.h.
#include "tests/readers/picture_files.h"

#include <png.h>
// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>

#include <stdexcept>

namespace {

void Put16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(uint8_t(v));
  out->push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

std::vector<uint32_t> Samples(size_t count, uint32_t maximum, uint32_t seed) {
  std::vector<uint32_t> values(count);
  uint32_t state = seed * 2654435761u + 12345;
  for (uint32_t& v : values) {
    state = state * 1664525u + 1013904223u;
    v = uint32_t((uint64_t(state >> 8) * (uint64_t(maximum) + 1)) >> 24);
  }
  return values;
}

std::vector<uint8_t> RleStream(int width, int height, const std::vector<uint32_t>& indices, bool rle4) {
  std::vector<uint8_t> out;
  for (int r = height - 1; r >= 0; --r) {
    const uint32_t* row = &indices[size_t(r) * width];
    int x = 0;
    while (x < width) {
      // A run of one value where three or more repeat, else a literal stretch up to the next run.
      int run = 1;
      while (x + run < width && run < 255 && row[x + run] == row[x]) ++run;
      int literal = 0;
      while (run < 3 && x + literal < width && literal < 255) {
        const int at = x + literal;
        if (at + 2 < width && row[at] == row[at + 1] && row[at + 1] == row[at + 2]) break;
        ++literal;
      }
      if (run >= 3 || literal < 3) {
        const int count = run >= 3 ? run : 1;
        out.push_back(uint8_t(count));
        out.push_back(rle4 ? uint8_t(row[x] << 4 | row[x]) : uint8_t(row[x]));
        x += count;
        continue;
      }
      out.push_back(0);
      out.push_back(uint8_t(literal));
      const size_t start = out.size();
      for (int k = 0; k < literal; ++k) {
        if (!rle4) {
          out.push_back(uint8_t(row[x + k]));
        } else if (k % 2 == 0) {
          out.push_back(uint8_t(row[x + k] << 4));
        } else {
          out.back() |= uint8_t(row[x + k]);
        }
      }
      if ((out.size() - start) % 2) out.push_back(0);
      x += literal;
    }
    out.push_back(0);
    out.push_back(r == 0 ? 1 : 0);  // end of line, or of the picture after the last
  }
  return out;
}

std::vector<uint8_t> BmpFile(const BmpLayout& layout, int width, int height, const std::vector<uint32_t>& values) {
  const bool os2Core = layout.headerSize == 12;
  const bool withMasks = layout.compression == 3 || layout.compression == 6;
  const size_t maskBytes = withMasks && layout.headerSize == 40 ? (layout.compression == 6 ? 16 : 12) : 0;
  const size_t entryBytes = os2Core ? 3 : 4;
  const size_t tableBytes = layout.palette.size() / 3 * entryBytes;
  std::vector<uint8_t> pixels;
  if (layout.compression == 1 || layout.compression == 2) {
    pixels = RleStream(width, height, values, layout.compression == 2);
  } else {
    const size_t rowBytes = (size_t(width) * layout.bitCount + 31) / 32 * 4;
    pixels.assign(rowBytes * height, 0);
    for (int r = 0; r < height; ++r) {
      uint8_t* row = &pixels[rowBytes * size_t(layout.topDown ? r : height - 1 - r)];
      for (int x = 0; x < width; ++x) {
        const size_t n = size_t(r) * width + x;
        switch (layout.bitCount) {
          case 1: row[x / 8] |= uint8_t(values[n] << (7 - x % 8)); break;
          case 4: row[x / 2] |= uint8_t(values[n] << (x % 2 ? 0 : 4)); break;
          case 8: row[x] = uint8_t(values[n]); break;
          case 16: row[2 * x] = uint8_t(values[n]), row[2 * x + 1] = uint8_t(values[n] >> 8); break;
          case 24:
            for (int c = 0; c < 3; ++c) row[3 * x + c] = uint8_t(values[3 * n + 2 - c]);
            break;
          case 32:
            for (int c = 0; c < 4; ++c) row[4 * x + c] = uint8_t(values[n] >> (8 * c));
            break;
        }
      }
    }
  }
  const size_t headers = 14 + layout.headerSize + maskBytes + tableBytes;
  const uint32_t offBits = uint32_t(layout.offBits >= 0 ? layout.offBits : int64_t(headers));
  std::vector<uint8_t> out;
  Put16(&out, 0x4D42);
  Put32(&out, uint32_t(headers + pixels.size()));
  Put32(&out, 0);
  Put32(&out, offBits);
  Put32(&out, layout.headerSize);
  if (os2Core) {
    Put16(&out, uint32_t(width));
    Put16(&out, uint32_t(height));
    Put16(&out, 1);
    Put16(&out, uint32_t(layout.bitCount));
  } else {
    Put32(&out, uint32_t(width));
    Put32(&out, uint32_t(layout.topDown ? -height : height));
    Put16(&out, 1);
    Put16(&out, uint32_t(layout.bitCount));
    if (layout.headerSize >= 40) {
      Put32(&out, layout.compression);
      Put32(&out, uint32_t(pixels.size()));
      Put32(&out, 2835);
      Put32(&out, 2835);
      Put32(&out, uint32_t(layout.palette.size() / 3));
      Put32(&out, 0);
      for (int k = 0; k < (layout.headerSize > 40 ? 4 : 0); ++k) Put32(&out, withMasks ? layout.masks[k] : 0);
      if (maskBytes)
        for (size_t k = 0; k < maskBytes / 4; ++k) Put32(&out, layout.masks[k]);
    }
    out.resize(14 + layout.headerSize + maskBytes, 0);
  }
  for (size_t i = 0; i + 2 < layout.palette.size(); i += 3) {
    out.insert(out.end(), {layout.palette[i + 2], layout.palette[i + 1], layout.palette[i]});
    if (!os2Core) out.push_back(0);
  }
  out.resize(std::max<size_t>(out.size(), offBits), 0);
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

std::vector<uint8_t> PnmFile(char kind, int width, int height, uint32_t maximum, const std::vector<uint32_t>& values) {
  std::string head = std::string("P") + kind + "\n# written by the reader tests\n" + std::to_string(width) + " " +
                     std::to_string(height) + "\n";
  if (kind != '1' && kind != '4') head += std::to_string(maximum) + "\n";
  std::vector<uint8_t> out(head.begin(), head.end());
  if (kind == '4') {
    const size_t rowBytes = size_t(width + 7) / 8;
    for (int r = 0; r < height; ++r) {
      std::vector<uint8_t> row(rowBytes, 0);
      for (int x = 0; x < width; ++x) row[x / 8] |= uint8_t(values[size_t(r) * width + x] << (7 - x % 8));
      out.insert(out.end(), row.begin(), row.end());
    }
  } else if (kind <= '3') {
    for (size_t n = 0; n < values.size(); ++n) {
      const std::string text = std::to_string(values[n]);
      out.insert(out.end(), text.begin(), text.end());
      // P1 needs no space between its digits; the others break lines now and then.
      if (kind != '1') out.push_back(n % 17 == 16 ? '\n' : ' ');
    }
    out.push_back('\n');
  } else {
    for (uint32_t v : values) {
      if (maximum > 255) out.push_back(uint8_t(v >> 8));
      out.push_back(uint8_t(v));
    }
  }
  return out;
}

std::vector<uint8_t> PamFile(const std::string& tupleType, int depth, int width, int height, uint32_t maximum,
                             const std::vector<uint32_t>& values) {
  std::string head = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " +
                     std::to_string(depth) + "\n# a comment\nMAXVAL " + std::to_string(maximum) + "\n";
  if (!tupleType.empty()) head += "TUPLTYPE " + tupleType + "\n";
  head += "ENDHDR\n";
  std::vector<uint8_t> out(head.begin(), head.end());
  for (uint32_t v : values) {
    if (maximum > 255) out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
  }
  return out;
}

namespace {

void PngAppend(png_structp png, png_bytep data, png_size_t count) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + count);
}
void PngNoFlush(png_structp) {}
[[noreturn]] void PngThrow(png_structp, png_const_charp message) { throw std::runtime_error(message); }

}  // namespace

std::vector<uint8_t> PngFile(int colourType, int bitDepth, int width, int height, const std::vector<uint32_t>& values,
                             const std::vector<uint8_t>& palette, const std::vector<uint8_t>& trns, bool interlaced) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngThrow, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, PngAppend, PngNoFlush);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), bitDepth, colourType,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> colours;
  for (size_t i = 0; i + 2 < palette.size(); i += 3) colours.push_back({palette[i], palette[i + 1], palette[i + 2]});
  if (!colours.empty()) png_set_PLTE(png, info, colours.data(), int(colours.size()));
  if (!trns.empty()) {
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
      png_set_tRNS(png, info, trns.data(), int(trns.size()), nullptr);
    } else {
      png_color_16 key{};
      key.gray = png_uint_16(trns[0] << 8 | trns[1]);
      if (trns.size() >= 6) {
        key.red = png_uint_16(trns[0] << 8 | trns[1]);
        key.green = png_uint_16(trns[2] << 8 | trns[3]);
        key.blue = png_uint_16(trns[4] << 8 | trns[5]);
      }
      png_set_tRNS(png, info, nullptr, 0, &key);
    }
  }
  png_write_info(png, info);
  const int channels = colourType == 0 || colourType == 3 ? 1 : colourType == 4 ? 2 : colourType == 2 ? 3 : 4;
  const size_t rowSamples = size_t(width) * channels;
  const size_t rowBytes = (rowSamples * bitDepth + 7) / 8;
  std::vector<std::vector<uint8_t>> rows(size_t(height), std::vector<uint8_t>(rowBytes, 0));
  for (int r = 0; r < height; ++r) {
    for (size_t k = 0; k < rowSamples; ++k) {
      const uint32_t v = values[size_t(r) * rowSamples + k];
      if (bitDepth == 16) {
        rows[r][2 * k] = uint8_t(v >> 8), rows[r][2 * k + 1] = uint8_t(v);
      } else if (bitDepth == 8) {
        rows[r][k] = uint8_t(v);
      } else {
        rows[r][k * bitDepth / 8] |= uint8_t(v << (8 - bitDepth - (k * bitDepth) % 8));
      }
    }
  }
  std::vector<png_bytep> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

void AppendPngChunk(std::vector<uint8_t>* png, const char* type, const std::vector<uint8_t>& data) {
  for (int shift = 24; shift >= 0; shift -= 8) png->push_back(uint8_t(data.size() >> shift));
  const size_t start = png->size();
  png->insert(png->end(), type, type + 4);
  png->insert(png->end(), data.begin(), data.end());
  const uint32_t crc = uint32_t(crc32(0, png->data() + start, uInt(png->size() - start)));
  for (int shift = 24; shift >= 0; shift -= 8) png->push_back(uint8_t(crc >> shift));
}

std::vector<uint8_t> JpegFile(int width, int height, int components, const std::vector<uint8_t>& samples,
                              bool progressive) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = JDIMENSION(width);
  cinfo.image_height = JDIMENSION(height);
  cinfo.input_components = components;
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  if (!progressive)
    for (int c = 0; c < cinfo.num_components; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&samples[size_t(cinfo.next_scanline) * width * components]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<uint8_t> out(buffer, buffer + size);
  free(buffer);
  return out;
}
