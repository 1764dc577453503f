// Decoded output byte for byte: every file listed in golden/manifest.txt (hand-built fixtures and the
// shipped samples) decodes to the DIB whose checksum was recorded with the plain decoder, also when
// the memory the decoder gets without zero fill starts out holding a pattern. A listed file that
// changed or is gone, and a sample or fixture without an entry, fail until scripts/record-golden
// records the checksums again.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/decode_file.h"
#include "decode/decode.h"
#include "decode/module_record.h"
#include "codec/codec.h"
#include "platform/headless/test_hooks.h"
#include "reconstruct/reconstruct.h"
#include "tests/support/golden_manifest.h"

using namespace quorvane;

namespace {

const std::filesystem::path kSource = QUORVANE_SOURCE_DIR;
const char kRecordAgain[] = "; if that is meant, bring the manifest up to date with scripts/record-golden";

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<GoldenEntry> Manifest() { return ReadGoldenManifest((kSource / "tests/codec/golden/manifest.txt").string()); }

// The DIB exactly as `cod decode` writes it into a BMP: header, colour table, rows.
bool DecodeDib(const std::vector<uint8_t>& file, const std::string& mode, uint64_t* checksum) {
  std::vector<uint8_t> image = file;
  image.resize(file.size() + kFileTrailerBytes, 0);
  ImageHeader header;
  if (ParseImageHeader(image.data(), uint32_t(file.size()), &header)) return false;
  paletteDisplay = mode == "truecolour" ? 0 : 1;
  const int dither = mode == "palette" ? 1 : 0;
  const int16_t bpp = int16_t(header.bitsPerPixel);
  const bool paletteOutput = paletteDisplay || bpp < 12;
  std::vector<uint8_t> dib(DibBytes(header, paletteOutput), 0);
  const int failed = DecodeToWindowDib(image.data(), uint32_t(file.size()), dib.data(), bpp, dither, 0, nullptr);
  paletteDisplay = 1;
  if (failed) return false;
  BITMAPINFOHEADER info;
  std::memcpy(&info, dib.data(), sizeof info);
  const bool indexed = info.biBitCount == 8;
  const size_t bytes = sizeof info + (indexed ? 1024 : 0) + size_t(indexed ? header.bitsSize8 : header.bitsSize);
  *checksum = Fnv1a(dib.data(), bytes);
  return true;
}

TEST(Golden, EveryListedFileDecodesToItsRecordedDib) {
  const std::vector<GoldenEntry> entries = Manifest();
  ASSERT_FALSE(entries.empty());
  int checked = 0;
  std::map<std::string, bool> listed;  // each listed file: whether its bytes are those recorded
  for (const GoldenEntry& e : entries) {
    const bool reported = listed.count(e.path) > 0;
    const bool present = std::filesystem::exists(kSource / e.path);
    const std::vector<uint8_t> file = ReadFile(kSource / e.path);
    listed[e.path] = present && Fnv1a(file.data(), file.size()) == e.fileChecksum;
    if (!listed[e.path]) {
      if (!reported)
        ADD_FAILURE() << e.path << (present ? ": the file changed since its checksums were recorded"
                                            : ": listed in the manifest but missing")
                      << kRecordAgain;
      continue;
    }
    // Also with every block that is not zero-filled holding -126 (the pending-zero mark) or 32767
    // at first: the decoder must write each sample it later reads.
    for (long pattern : {-1L, 0xFF82L, 0x7FFFL}) {
      HeadlessFillFreshGlobalBlocks(pattern);
      uint64_t checksum = 0;
      const bool decoded = DecodeDib(file, e.mode, &checksum);
      HeadlessFillFreshGlobalBlocks(-1);
      ASSERT_TRUE(decoded) << e.path << " " << e.mode;
      char hex[17];
      std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(checksum));
      EXPECT_EQ(checksum, e.dibChecksum) << e.path << " " << e.mode << " decodes to " << hex << " (fill " << pattern << ")";
      EXPECT_EQ(HeadlessLiveGlobalBlocks(), 0u);
    }
    ++checked;
  }
  EXPECT_GT(checked, 0);

  // Every shipped sample and every fixture is covered.
  for (const char* folder : {"samples", "tests/codec/golden"}) {
    for (const auto& item : std::filesystem::directory_iterator(kSource / folder)) {
      const std::string relative = std::string(folder) + "/" + item.path().filename().string();
      if (item.path().extension() == ".cod" && !listed.count(relative))
        ADD_FAILURE() << relative << ": no checksums recorded for it" << kRecordAgain;
    }
  }
}

}  // namespace
