// Decoding hostile files for the tests: exact buffers, aftermath checks, field offsets, varied files.
#include "plugin/decode_file.h"
#include "decode/decode.h"
#include "decode/module_record.h"
#include "tests/hostile/hostile_decode.h"

#include <cstdlib>
#include <cstring>

#include "platform/headless/test_hooks.h"
#include "quorvane/quorvane.h"
#include "reconstruct/reconstruct.h"

using namespace quorvane;

namespace {

// The code the public interface must give for each reason the decoder can refuse a header with.
qv_status ExpectedStatus(const std::string& reason) {
  const struct {
    const char* reason;
    qv_status status;
  } table[] = {
      {"file too short for a COD version tag", QV_ERROR_TRUNCATED},
      {"not a COD file (no ZYN signature)", QV_ERROR_NOT_COD},
      {"unsupported COD version (only 2.3, 2.4 and 2.5 decode)", QV_ERROR_UNSUPPORTED_VERSION},
      {"coding mark is not Z: the planes carry no coded coefficients", QV_ERROR_UNSUPPORTED_VERSION},
      {"header runs past the end of the file", QV_ERROR_TRUNCATED},
      {"colour type is neither grey (61) nor colour (62)", QV_ERROR_BAD_HEADER},
      {"more than 10 decomposition levels", QV_ERROR_BAD_HEADER},
      {"width or height below 1", QV_ERROR_BAD_HEADER},
      {"image too small for its number of levels", QV_ERROR_BAD_HEADER},
      {"uncoded levels of a plane outside 0 to levels", QV_ERROR_BAD_HEADER},
      {"plane section starts outside the file", QV_ERROR_TRUNCATED},
      {"plane alphabet runs past the end of the file", QV_ERROR_TRUNCATED},
      {"restart offset outside the file", QV_ERROR_TRUNCATED},
  };
  for (const auto& row : table)
    if (reason == row.reason) return row.status;
  ADD_FAILURE() << "no code known for the refusal '" << reason << "'";
  return QV_OK;
}

// Counts the public interface's blocks, so that a decode can be shown to leave none.
struct CountingHeap {
  long live = 0;
  static void* Alloc(void* opaque, size_t bytes) {
    ++static_cast<CountingHeap*>(opaque)->live;
    return std::malloc(bytes);
  }
  static void Release(void* opaque, void* block, size_t) {
    --static_cast<CountingHeap*>(opaque)->live;
    std::free(block);
  }
};

int CountPreview(void* user, const qv_preview*) {
  ++*static_cast<int*>(user);
  return 0;
}

// The same file through the public interface: the same refusal with its code, or the same pixels
// as the module's DIB, and nothing left allocated either way.
void ExpectPublicInterfaceAgrees(const std::vector<uint8_t>& file, const DecodeOptions& options, const Outcome& module,
                                 const ImageHeader& header) {
  CountingHeap heap;
  const qv_allocator allocator{CountingHeap::Alloc, CountingHeap::Release, &heap, {}};
  qv_decoder* decoder = qv_decoder_new_with_allocator(&allocator);
  ASSERT_NE(decoder, nullptr);
  qv_set_limits(decoder, size_t(kTestMaxPlaneSamples), 0);
  qv_set_palette(decoder, options.paletteDisplay, options.dither);
  int previews = 0;
  if (options.incremental) qv_set_progress(decoder, CountPreview, &previews);
  const bool paletteOutput = options.paletteDisplay || (module.parsed && header.colourType == kColourTypeGrey);
  qv_image image;
  const qv_status status =
      qv_decode(decoder, file.data(), file.size(), paletteOutput ? QV_FORMAT_INDEXED : QV_FORMAT_BGR, &image);
  if (!module.parsed) {
    EXPECT_EQ(status, ExpectedStatus(module.reason)) << module.reason;
    EXPECT_EQ(std::string(qv_decoder_message(decoder) ? qv_decoder_message(decoder) : ""), module.reason);
  } else if (!module.decoded) {
    EXPECT_EQ(status, QV_ERROR_LIMIT) << "a header beyond the limit is refused for it";
  } else {
    // The module fails a decoded file only for want of memory (a test's failing allocation); the
    // interface, with memory of its own, decodes it.
    if (module.result == 0) {
      EXPECT_EQ(status, QV_OK) << (qv_decoder_message(decoder) ? qv_decoder_message(decoder) : "");
    }
    if (status == QV_OK && module.result == 0) {
      if (options.incremental) {
        EXPECT_EQ(previews, header.levels);
      }
      // The module's rows are bottom-up and padded; the interface's top-down and packed.
      const size_t bytes = paletteOutput ? 1 : 3;
      const size_t rowBytes = (size_t(header.width) * bytes + 3) & ~size_t(3);
      const uint8_t* rows = module.dib.data() + 40 + (paletteOutput ? 1024 : 0);
      bool same = true;
      for (int32_t r = 0; r < header.height && same; ++r)
        same = std::memcmp(rows + size_t(header.height - 1 - r) * rowBytes, image.pixels + size_t(r) * image.stride,
                           size_t(header.width) * bytes) == 0;
      EXPECT_TRUE(same) << "the interface's pixels differ from the module's";
      for (int n = 0; paletteOutput && n < 256; ++n) {
        EXPECT_EQ(image.palette[3 * n], module.dib[40 + 4 * n + 2]) << "palette entry " << n;
      }
    }
  }
  qv_image_free(decoder, &image);
  qv_decoder_free(decoder);
  EXPECT_EQ(heap.live, 0) << "the public interface left a block behind";
}

}  // namespace

Outcome DecodeHostile(const std::vector<uint8_t>& file, const DecodeOptions& options) {
  const Outcome out = DecodeHostileInModule(file, options);
  ImageHeader header;
  const bool parsed = ParseImageHeader(file.data(), uint32_t(file.size()), &header) == nullptr;
  EXPECT_EQ(parsed, out.parsed);
  ExpectPublicInterfaceAgrees(file, options, out, header);
  return out;
}

Outcome DecodeHostileInModule(const std::vector<uint8_t>& file, const DecodeOptions& options) {
  Outcome out;
  const std::vector<uint8_t> image = WithTrailer(file);
  const uint32_t fileSize = uint32_t(file.size());
  ImageHeader header;
  if (const char* refusal = ParseImageHeader(image.data(), fileSize, &header)) {
    out.reason = refusal;
    EXPECT_FALSE(out.reason.empty());
    EXPECT_EQ(out.reason.find('\n'), std::string::npos) << out.reason;
    return out;
  }
  out.parsed = true;
  if (header.planeSamples > kTestMaxPlaneSamples) return out;
  out.decoded = true;
  paletteDisplay = options.paletteDisplay;
  // Incremental decodes paint their previews into a window of their own, as in the module.
  const HWND window = options.incremental ? HeadlessCreateBrowserWindow(40, 30) : nullptr;
  const int16_t imageBitsPerPixel = int16_t(header.bitsPerPixel);
  out.dib.assign(DibBytes(header, paletteDisplay || imageBitsPerPixel < 12), 0);
  out.result = DecodeToWindowDib(image.data(), fileSize, out.dib.data(), imageBitsPerPixel, options.dither,
                                 options.incremental, window);
  EXPECT_TRUE(out.result == 0 || out.result == 1) << out.result;
  EXPECT_EQ(HeadlessLiveGlobalBlocks(), 0u) << "a decode left a global block behind";
  EXPECT_TRUE(TheDecoder.planeY == nullptr && TheDecoder.planeI == nullptr && TheDecoder.planeQ == nullptr);
  EXPECT_EQ(TheDecoder.previewHeader, nullptr);
  EXPECT_EQ(HeadlessLiveGdiObjects(), 0u) << "a decode left a GDI object behind";
  EXPECT_EQ(HeadlessLiveDCs(), 0u) << "a decode left a device context behind";
  EXPECT_TRUE(HeadlessGdiFaults().empty()) << HeadlessGdiFaults().front();
  if (window) DestroyWindow(window);
  if (out.result != 0) {
    const char* reason = DecodeFailureReason();
    EXPECT_NE(reason, nullptr) << "a failed decode must say why";
    out.reason = reason ? reason : "";
    EXPECT_FALSE(out.reason.empty());
    EXPECT_EQ(out.reason.find('\n'), std::string::npos) << out.reason;
  }
  return out;
}

FieldOffsets::FieldOffsets(const CodSpec& spec) {
  offsetBytes = spec.minor == 3 ? 2 : 4;
  for (int p = 0; p < 3; ++p) uncoded[p] = 8 + 2 * p;
  headerLength = 14;
  width = 16;
  height = 18;
  for (int p = 0; p < 3; ++p) nextPlane[p] = 22 + p * offsetBytes;
  colourType = 22 + 3 * offsetBytes;
  levels = colourType + 2;
  bandTable = levels + 2;
  const size_t bands = 3 * spec.levels + 1;
  for (int p = 0; p < 3; ++p) restart[p] = bandTable + 12 * bands + p * offsetBytes;
  for (int p = 0; p < 3; ++p) levelOffset[p] = restart[0] + 3 * offsetBytes + 2 * p;
  bandLevelTable = levelOffset[0] + 6;
  extraLength = bandLevelTable + 6 * bands;
}

void Put16(std::vector<uint8_t>& file, size_t at, uint32_t value) {
  file.at(at) = uint8_t(value);
  file.at(at + 1) = uint8_t(value >> 8);
}

void PutOffset(std::vector<uint8_t>& file, const FieldOffsets& fields, size_t at, uint32_t value) {
  Put16(file, at, value);
  if (fields.offsetBytes == 4) Put16(file, at + 2, value >> 16);
}

CodSpec VariedSpec(int minor, uint16_t colourType, int16_t width, int16_t height, uint16_t levels, unsigned seed) {
  CodSpec spec = RandomSymbolSpec(minor, colourType, width, height, levels, seed);
  if (minor == 5) spec.extra = {9, 8, 7};
  for (int p = 1; p < 3; ++p) spec.planes[p].uncodedLevels = int16_t(levels == 0 ? 0 : 1);
  // Plane y ends early and goes on in a restart stream.
  PlaneSpec& y = spec.planes[0];
  const size_t samples = y.symbols.size();
  y.symbols.resize(samples * 3 / 4);
  y.symbols.push_back(kEnd);
  y.restart = true;
  for (size_t i = 0; i < samples / 8; ++i) y.restartSymbols.push_back(int(i % 9));
  return spec;
}
