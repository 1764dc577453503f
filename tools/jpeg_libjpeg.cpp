// JPEG reading through libjpeg (libjpeg-turbo): grey, colour and CMYK/YCCK pictures, baseline or
// progressive. Data that ends early or breaks off at a marker is refused rather than filled in.
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>
#include <string>

#include "tools/image_io_backend.h"
#include "tools/picture_readers.h"

namespace {

// A progressive file keeps every coefficient while it decodes (two bytes a sample, before the
// picture is allocated); libjpeg may take at most the larger of these for its own memory.
constexpr uint64_t kJpegMemoryFloor = uint64_t(256) << 20;
constexpr uint64_t kJpegMemoryPerFileByte = 64;
// More scans than any encoder writes: a file of endless tiny scans would otherwise take minutes.
constexpr int kMaxScans = 1000;

// One pass over a JPEG read from an InputFile; libjpeg's callbacks find it through client_data.
struct JpegRead {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr errors;
  jpeg_source_mgr source;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  InputFile* in = nullptr;
  size_t handedOut = 0;  // the input up to here has been given to libjpeg
  bool outOfMemory = false;
  std::string refusal;  // our own reason, when the pass was stopped for one
  bool keep = false;
  bool trialDone = false;
  Picture* picture = nullptr;
  std::vector<uint8_t> row;
};

JpegRead& JobOf(j_common_ptr cinfo) { return *static_cast<JpegRead*>(cinfo->client_data); }

[[noreturn]] void Stop(JpegRead& job, const char* refusal) {
  if (refusal && job.refusal.empty()) job.refusal = refusal;
  std::longjmp(job.jump, 1);
}

[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
  JpegRead& job = JobOf(cinfo);
  if (cinfo->err->msg_code == JERR_OUT_OF_MEMORY) job.outOfMemory = true;
  // libjpeg asks for a backing store when its memory limit would be passed.
  Stop(job, cinfo->err->msg_code == JERR_NO_BACKING_STORE ? "JPEG would need more memory than its file makes plausible" : nullptr);
}

// Warnings are ignored but for those of data that ends or breaks off, which would leave the rest of
// the picture grey.
void JpegMessage(j_common_ptr cinfo, int level) {
  if (level < 0 && (cinfo->err->msg_code == JWRN_HIT_MARKER || cinfo->err->msg_code == JWRN_JPEG_EOF))
    Stop(JobOf(cinfo), "truncated or damaged JPEG data");
}

void JpegInitSource(j_decompress_ptr) {}

boolean JpegFill(j_decompress_ptr cinfo) {
  JpegRead& job = JobOf(reinterpret_cast<j_common_ptr>(cinfo));
  size_t have = 0;
  try {
    have = job.in->Fetch(uint64_t(job.handedOut) + (size_t(1) << 16));
  } catch (const std::bad_alloc&) {
    job.outOfMemory = true;
  }
  if (job.outOfMemory) Stop(job, nullptr);
  if (have <= job.handedOut) Stop(job, "truncated JPEG file");
  cinfo->src->next_input_byte = job.in->data() + job.handedOut;
  cinfo->src->bytes_in_buffer = have - job.handedOut;
  job.handedOut = have;
  return TRUE;
}

void JpegSkip(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  if (size_t(count) <= src->bytes_in_buffer) {
    src->next_input_byte += count;
    src->bytes_in_buffer -= size_t(count);
    return;
  }
  JpegRead& job = JobOf(reinterpret_cast<j_common_ptr>(cinfo));
  job.handedOut += size_t(count) - src->bytes_in_buffer;
  src->bytes_in_buffer = 0;
  JpegFill(cinfo);
}

void JpegTermSource(j_decompress_ptr) {}

void JpegProgress(j_common_ptr cinfo) {
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans)
    Stop(JobOf(cinfo), "JPEG file with too many scans");
}

// One pass: header, then the rows, kept or (for a trial) only decoded. False when refused.
bool JpegPass(JpegRead& job) {
  jpeg_decompress_struct& cinfo = job.cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);  // so that a failure inside jpeg_create_decompress can destroy it
  cinfo.client_data = &job;  // kept by jpeg_create_decompress
  cinfo.err = jpeg_std_error(&job.errors);
  job.errors.error_exit = JpegErrorExit;
  job.errors.emit_message = JpegMessage;
  if (setjmp(job.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  job.handedOut = 0;
  job.source = {};
  job.source.init_source = JpegInitSource;
  job.source.fill_input_buffer = JpegFill;
  job.source.skip_input_data = JpegSkip;
  job.source.resync_to_restart = jpeg_resync_to_restart;
  job.source.term_source = JpegTermSource;
  cinfo.src = &job.source;
  job.progress = {};
  job.progress.progress_monitor = JpegProgress;
  cinfo.progress = &job.progress;
  jpeg_read_header(&cinfo, TRUE);
  if (!CheckPictureSides(cinfo.image_width, cinfo.image_height, &job.refusal)) Stop(job, nullptr);
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  const int channels = cinfo.num_components == 1 ? 1 : 3;
  cinfo.out_color_space = channels == 1 ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  const uint64_t fileBytes = job.in->knownSize();
  cinfo.mem->max_memory_to_use = long(std::min<uint64_t>(std::max(kJpegMemoryFloor, kJpegMemoryPerFileByte * fileBytes),
                                                         sizeof(long) > 4 ? uint64_t(1) << 40 : uint64_t(1) << 30));
  jpeg_start_decompress(&cinfo);
  const uint32_t width = cinfo.output_width, height = cinfo.output_height;
  const size_t rowBytes = size_t(width) * cinfo.output_components;
  try {
    job.row.assign(rowBytes, 0);
  } catch (const std::bad_alloc&) {
    job.outOfMemory = true;
  }
  if (job.outOfMemory) Stop(job, nullptr);
  const uint64_t pictureBytes = uint64_t(width) * height * channels;
  // The header is trusted now: the rest of the file will be read, so take room for it at once.
  try {
    job.in->Reserve(4 * pictureBytes + (uint64_t(1) << 20));
  } catch (const std::bad_alloc&) {
    job.outOfMemory = true;
  }
  if (job.outOfMemory) Stop(job, nullptr);
  const bool trial = !job.trialDone && NeedsTrialDecode(pictureBytes, *job.in);
  if (!trial) {
    try {
      StartPicture(job.picture, int(width), int(height), channels, false);
    } catch (const std::bad_alloc&) {
      job.outOfMemory = true;
    }
    if (job.outOfMemory) Stop(job, nullptr);
  }
  const bool adobe = cinfo.saw_Adobe_marker;
  while (cinfo.output_scanline < height) {
    const uint32_t y = cinfo.output_scanline;
    JSAMPROW rows[1] = {job.row.data()};
    jpeg_read_scanlines(&cinfo, rows, 1);
    if (trial) continue;
    uint8_t* dst = &job.picture->pixels[size_t(y) * width * channels];
    if (!cmyk) {
      std::memcpy(dst, job.row.data(), size_t(width) * channels);
      continue;
    }
    // Adobe's files store CMYK inverted (255 is no ink); others store it as it is.
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* s = &job.row[4 * size_t(x)];
      const unsigned k = adobe ? s[3] : 255u - s[3];
      for (int c = 0; c < 3; ++c) dst[3 * x + c] = uint8_t(((adobe ? s[c] : 255u - s[c]) * k + 127) / 255);
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  if (trial) {
    job.trialDone = true;
  } else {
    job.keep = true;
  }
  return true;
}

}  // namespace

bool DecodeJpeg(InputFile& in, Picture* picture, std::string* error) {
  JpegRead job;
  job.in = &in;
  job.picture = picture;
  bool ok = JpegPass(job);
  if (ok && !job.keep) ok = JpegPass(job);
  if (ok) return true;
  *picture = Picture();
  if (job.outOfMemory) return Fail(error, kReadOutOfMemory);
  return Fail(error, job.refusal.empty() ? "not a readable JPEG file" : job.refusal);
}
