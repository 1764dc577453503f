// The cod tool on hostile input: damaged COD files and pictures, PNG headers that claim more than
// they hold, --max-pixels and the largest header the format can express. Every run gives a file, or
// exit 1 with one line and nothing written.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "decode/decode.h"
#include "tests/hostile/cod_tool.h"

using namespace quorvane;

namespace {

// Damaged files through the tool: cut and bit-flipped colour files decode (exit 0, a picture) or
// fail with exit 1 and one line; nothing else is ever left in the folder.
TEST_F(CodToolTest, DamagedFilesGiveAPictureOrOneLine) {
  const std::vector<uint8_t> file = BuildCod(VariedSpec(4, 62, 12, 9, 2, 21));
  std::vector<std::vector<uint8_t>> damaged;
  for (size_t length = 0; length < file.size(); length += 23) damaged.emplace_back(file.begin(), file.begin() + long(length));
  for (size_t bit = 3; bit < 8 * file.size(); bit += 97) {
    damaged.push_back(file);
    damaged.back()[bit / 8] ^= uint8_t(1u << (bit % 8));
  }
  int failures = 0;
  for (size_t n = 0; n < damaged.size(); ++n) {
    const std::string input = Write("damaged.cod", damaged[n]);
    const std::string output = dir_ + "/out.bmp";
    const Run run = Cod("decode '" + input + "' -o '" + output + "'" + (n % 2 ? " --palette" : ""));
    struct stat info;
    const bool written = stat(output.c_str(), &info) == 0;
    if (run.status == 0) {
      EXPECT_TRUE(written) << n;
      // A file cut inside its coded data decodes, with one warning that names it.
      const bool cut = damaged[n].size() < file.size();
      if (!cut) EXPECT_EQ(run.err, "") << n;
      if (!run.err.empty())
        EXPECT_EQ(run.err, "cod: " + input + ": warning: truncated: the coded data ends before the planes do\n") << n;
    } else {
      ++failures;
      EXPECT_EQ(run.status, 1) << n << ": " << run.err;
      EXPECT_FALSE(written) << n;
      EXPECT_EQ(run.err.rfind("cod: " + input + ": ", 0), 0u) << n << ": " << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << n << ": " << run.err;
    }
    const Run printed = Cod("info --json '" + input + "'");
    EXPECT_TRUE(printed.status == 0 || printed.status == 1) << n;
    std::remove(output.c_str());
    EXPECT_EQ(Leftovers("damaged.cod"), "") << n;
  }
  EXPECT_GT(failures, 0);
}

// Damaged pictures given to cod encode and cod quantize: a file, or exit 1 with one line and none.
TEST_F(CodToolTest, DamagedPicturesGiveAFileOrOneLine) {
  const std::string source = Write("source.cod", BuildCod(VariedSpec(5, 62, 11, 7, 1, 2)));
  for (const char* format : {"png", "bmp", "ppm"}) {
    const std::string picturePath = dir_ + "/picture." + format;
    ASSERT_EQ(Cod("decode '" + source + "' -o '" + picturePath + "'").status, 0) << format;
    const std::string good = Slurp(picturePath);
    std::remove(picturePath.c_str());
    std::vector<std::vector<uint8_t>> damaged;
    for (size_t length = 0; length < good.size(); length += 1 + good.size() / 12)
      damaged.emplace_back(good.begin(), good.begin() + long(length));
    for (size_t bit = 5; bit < 8 * good.size(); bit += 8 * good.size() / 12 + 1) {
      damaged.emplace_back(good.begin(), good.end());
      damaged.back()[bit / 8] ^= uint8_t(1u << (bit % 8));
    }
    for (size_t n = 0; n < damaged.size(); ++n) {
      const std::string input = Write(std::string("damaged.") + format, damaged[n]);
      const std::string context = std::string(format) + " " + std::to_string(n);
      for (const std::string& command : {"encode '" + input + "' -o '" + dir_ + "/out.cod'",
                                         "quantize '" + input + "' -o '" + dir_ + "/out.png' --colors 7"}) {
        const Run run = Cod(command);
        const std::string output = dir_ + (command[0] == 'e' ? "/out.cod" : "/out.png");
        struct stat info;
        const bool written = stat(output.c_str(), &info) == 0;
        EXPECT_TRUE(run.status == 0 || run.status == 1) << context << ": " << command;
        EXPECT_EQ(written, run.status == 0) << context << ": " << command;
        if (run.status != 0) {
          EXPECT_EQ(run.err.rfind("cod: " + input + ": ", 0), 0u) << context << ": " << run.err;
          EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << context << ": " << run.err;
        }
        std::remove(output.c_str());
      }
      EXPECT_EQ(Leftovers(std::string("damaged.") + format), "source.cod ") << context;
      std::remove(input.c_str());
    }
  }
}

// PNG chunk with its CRC, for pictures whose header claims what their data cannot hold.
void AppendPngChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  for (int shift = 24; shift >= 0; shift -= 8) png.push_back(uint8_t(data.size() >> shift));
  const size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t k = start; k < png.size(); ++k) {
    crc ^= png[k];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  crc ^= 0xFFFFFFFFu;
  for (int shift = 24; shift >= 0; shift -= 8) png.push_back(uint8_t(crc >> shift));
}

// A 70-byte PNG that claims 900000 x 900000 colour pixels (or 65536 x 1) is refused in one line that
// names its size, without an attempt to allocate its rows.
TEST_F(CodToolTest, PngClaimingHugeSizeIsRefused) {
  for (const uint32_t side : {900000u, 65536u}) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const uint32_t height = side == 65536u ? 1 : side;
    std::vector<uint8_t> header;
    for (uint32_t v : {side, height})
      for (int shift = 24; shift >= 0; shift -= 8) header.push_back(uint8_t(v >> shift));
    header.insert(header.end(), {8, 2, 0, 0, 0});
    AppendPngChunk(png, "IHDR", header);
    AppendPngChunk(png, "IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
    AppendPngChunk(png, "IEND", {});
    const std::string input = Write("huge.png", png);
    for (const std::string& command : {"encode '" + input + "' -o '" + dir_ + "/out.cod'",
                                       "quantize '" + input + "' -o '" + dir_ + "/out.png' --colors 7"}) {
      const Run run = Cod(command);
      EXPECT_EQ(run.status, 1) << command << ": " << run.err;
      EXPECT_EQ(run.err, "cod: " + input + ": picture of " + std::to_string(side) + " x " + std::to_string(height) +
                             " pixels is larger than 32767 a side\n")
          << command;
    }
    EXPECT_EQ(Leftovers("huge.png"), "");
  }
}

// --max-pixels counts padded samples of one plane; the refusal names the padded size.
TEST_F(CodToolTest, MaxPixelsRefusesLargerImagesWithTheirPaddedSize) {
  const std::string input = Write("wide.cod", BuildCod(VariedSpec(5, 62, 30, 10, 2, 1)));  // padded 32 x 12
  const std::string output = dir_ + "/out.png";
  Run run = Cod("decode '" + input + "' -o '" + output + "' --max-pixels 383");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "cod: " + input + ": image of 32 x 12 samples exceeds --max-pixels 383 (--max-pixels 384 decodes it)\n");
  struct stat info;
  EXPECT_NE(stat(output.c_str(), &info), 0);
  run = Cod("decode '" + input + "' -o '" + output + "' --max-pixels 384");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(stat(output.c_str(), &info), 0);
  for (const char* bad : {"0", "-5", "12x", "''", "' 384'", "+384", "99999999999999999999", "3.8e2"}) {
    run = Cod("decode '" + input + "' -o '" + dir_ + "/other.png' --max-pixels " + bad);
    EXPECT_EQ(run.status, 2) << bad;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

// The largest header the format can express: every size is exact in wide arithmetic, and the
// default limit refuses it before anything is allocated.
TEST_F(CodToolTest, LargestHeaderIsSizedExactlyAndRefusedByDefault) {
  CodSpec spec;
  spec.colourType = 62;
  spec.width = spec.height = 32767;
  spec.levels = 10;
  const std::vector<uint8_t> file = BuildCod(spec);
  ImageHeader header;
  const std::vector<uint8_t> image = WithTrailer(file);
  ASSERT_EQ(ParseImageHeader(image.data(), uint32_t(file.size()), &header), nullptr);
  EXPECT_EQ(header.paddedWidth, 32768);
  EXPECT_EQ(header.planeSamples, int64_t(1) << 30);
  EXPECT_EQ(header.bitsSize, int64_t(32767 * 3 + 3) * 32767);
  EXPECT_EQ(header.bitsSize8, int64_t(32767 + 1) * 32767);
  EXPECT_EQ(DibBytes(header, true), size_t(1064) + size_t(header.bitsSize));
  const std::string input = Write("huge.cod", file);
  const Run run = Cod("decode '" + input + "' -o '" + dir_ + "/out.bmp'");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "cod: " + input +
                         ": image of 32768 x 32768 samples exceeds --max-pixels 67108864 (--max-pixels 1073741824 decodes it)\n");
}

}  // namespace
