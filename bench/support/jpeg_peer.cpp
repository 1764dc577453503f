// libjpeg-turbo as the benchmarks' peer: compression to a size, and libjpeg's palette decode.
#include "bench/support/jpeg_peer.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <turbojpeg.h>

std::vector<uint8_t> JpegAtMost(const BenchPicture& p, size_t target, int* qualityOut) {
  int unused = 0;
  if (!qualityOut) qualityOut = &unused;
  tjhandle handle = tjInitCompress();
  const bool grey = p.channels == 1;
  std::vector<uint8_t> best;
  int lo = 1, hi = 100;
  *qualityOut = 0;
  while (lo <= hi) {
    const int q = (lo + hi) / 2;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(handle, p.pixels.data(), p.width, 0, p.height, grey ? TJPF_GRAY : TJPF_RGB, &out, &size,
                grey ? TJSAMP_GRAY : TJSAMP_420, q, 0);
    if (size <= target) {
      best.assign(out, out + size);
      *qualityOut = q;
      lo = q + 1;
    } else {
      hi = q - 1;
    }
    tjFree(out);
  }
  tjDestroy(handle);
  return best;
}

namespace {

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void OnJpegError(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

}  // namespace

bool JpegPaletteDecode(const std::vector<uint8_t>& jpeg) {
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = OnJpegError;
  uint8_t* pixels = nullptr;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    std::free(pixels);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), jpeg.size());
  jpeg_read_header(&info, TRUE);
  info.quantize_colors = TRUE;
  info.two_pass_quantize = TRUE;
  info.dither_mode = JDITHER_FS;
  info.desired_number_of_colors = 256;
  jpeg_start_decompress(&info);
  const size_t stride = size_t(info.output_width) * info.output_components;
  pixels = static_cast<uint8_t*>(std::malloc(stride * info.output_height));
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = pixels + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::free(pixels);
  return true;
}
