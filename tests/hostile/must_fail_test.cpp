// Must-fail files: one row per way a file can be refused, each with the reason the decoder gives.
// Each is refused by the parser, by the whole decode (leaving nothing behind) and by the cod tool.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include <ostream>

#include "tests/hostile/hostile_decode.h"

namespace {

const char kVersion[] = "unsupported COD version (only 2.3, 2.4 and 2.5 decode)";
const char kPastEnd[] = "header runs past the end of the file";
const char kUncoded[] = "uncoded levels of a plane outside 0 to levels";
const char kSize[] = "width or height below 1";
const char kSection[] = "plane section starts outside the file";

struct MustFail {
  const char* name;
  int minor;                 // version of the base file
  uint16_t colourType;       // 61 grey, 62 colour
  int16_t width, height;
  uint16_t levels;
  std::function<void(std::vector<uint8_t>&, const FieldOffsets&)> damage;
  const char* reason;
};

std::ostream& operator<<(std::ostream& out, const MustFail& row) { return out << row.name; }

void Tag(std::vector<uint8_t>& file, const char* tag) { std::memcpy(file.data(), tag, 8); }

const MustFail kMustFail[] = {
    {"bad_signature", 5, 62, 16, 16, 2, [](auto& f, auto&) { Tag(f, "ZYX2.5aZ"); }, "not a COD file (no ZYN signature)"},
    {"version_2_2", 5, 62, 16, 16, 2, [](auto& f, auto&) { Tag(f, "ZYN2.2aZ"); }, kVersion},
    {"version_2_6", 5, 62, 16, 16, 2, [](auto& f, auto&) { Tag(f, "ZYN2.6aZ"); }, kVersion},
    {"version_3_0", 5, 62, 16, 16, 2, [](auto& f, auto&) { Tag(f, "ZYN3.0aZ"); }, kVersion},
    {"version_1_5", 5, 62, 16, 16, 2, [](auto& f, auto&) { Tag(f, "ZYN1.5aZ"); }, kVersion},
    {"coding_mark_not_Z", 4, 62, 16, 16, 2, [](auto& f, auto&) { f[7] = 'X'; },
     "coding mark is not Z: the planes carry no coded coefficients"},
    {"colour_type_0", 4, 62, 16, 16, 2, [](auto& f, auto& o) { Put16(f, o.colourType, 0); },
     "colour type is neither grey (61) nor colour (62)"},
    {"colour_type_63", 3, 61, 16, 16, 2, [](auto& f, auto& o) { Put16(f, o.colourType, 63); },
     "colour type is neither grey (61) nor colour (62)"},
    {"levels_11", 5, 61, 16, 16, 2, [](auto& f, auto& o) { Put16(f, o.levels, 11); }, "more than 10 decomposition levels"},
    {"uncoded_levels_minus_1_in_y", 5, 61, 16, 16, 2, [](auto& f, auto& o) { Put16(f, o.uncoded[0], 0xFFFF); }, kUncoded},
    {"uncoded_levels_above_levels_in_q", 4, 62, 16, 16, 2, [](auto& f, auto& o) { Put16(f, o.uncoded[2], 3); }, kUncoded},
    {"uncoded_levels_minus_1_in_i", 3, 62, 16, 16, 2, [](auto& f, auto& o) { Put16(f, o.uncoded[1], 0xFFFF); }, kUncoded},
    {"width_0", 5, 62, 16, 16, 2, [](auto& f, auto& o) { Put16(f, o.width, 0); }, kSize},
    {"height_0", 5, 61, 16, 16, 2, [](auto& f, auto& o) { Put16(f, o.height, 0); }, kSize},
    {"width_negative", 4, 61, 16, 16, 2, [](auto& f, auto& o) { Put16(f, o.width, 0xFFF0); }, kSize},
    {"height_most_negative", 3, 62, 16, 16, 2, [](auto& f, auto& o) { Put16(f, o.height, 0x8000); }, kSize},
    {"file_shorter_than_tag", 5, 61, 16, 16, 2, [](auto& f, auto&) { f.resize(7); }, "file too short for a COD version tag"},
    {"header_past_the_end", 5, 62, 16, 16, 2, [](auto& f, auto&) { f.resize(30); }, kPastEnd},
    {"band_table_past_the_end", 4, 62, 16, 16, 2, [](auto& f, auto& o) { f.resize(o.bandRange(3, 1)); }, kPastEnd},
    {"extra_block_past_the_end", 5, 61, 16, 16, 2, [](auto& f, auto& o) { Put16(f, o.extraLength, 0xFFFF); }, kPastEnd},
    {"section_past_the_end", 5, 61, 16, 16, 2, [](auto& f, auto& o) { Put16(f, o.headerLength, 0xFFF0); }, kSection},
    {"alphabet_past_the_end", 4, 61, 16, 16, 2,
     [](auto& f, auto& o) { f.resize(o.extraLength + 3); f.back() = 200; }, "plane alphabet runs past the end of the file"},
    {"next_plane_offset_at_the_end", 4, 62, 16, 16, 2,
     [](auto& f, auto& o) { PutOffset(f, o, o.nextPlane[0], uint32_t(f.size())); }, kSection},
    {"next_plane_offset_far_out", 5, 62, 16, 16, 2,
     [](auto& f, auto& o) { PutOffset(f, o, o.nextPlane[1], 0xFFFFFFF0u); }, kSection},
    {"next_plane_offset_far_out_16_bit", 3, 62, 16, 16, 2,
     [](auto& f, auto& o) { PutOffset(f, o, o.nextPlane[1], 0xFFF0u); }, kSection},
    {"restart_offset_past_the_end", 4, 62, 16, 16, 2,
     [](auto& f, auto& o) { PutOffset(f, o, o.restart[2], uint32_t(f.size() + 1)); }, "restart offset outside the file"},
    {"restart_offset_past_the_end_16_bit", 3, 61, 16, 16, 2,
     [](auto& f, auto& o) { PutOffset(f, o, o.restart[0], uint32_t(f.size() + 1)); }, "restart offset outside the file"},
    {"too_small_for_its_levels", 5, 62, 7, 16, 3, nullptr, "image too small for its number of levels"},
    {"one_pixel_with_one_level", 4, 61, 1, 1, 1, nullptr, "image too small for its number of levels"},
};

std::vector<uint8_t> MustFailFile(const MustFail& row) {
  const CodSpec spec = VariedSpec(row.minor, row.colourType, row.width, row.height, row.levels, 7);
  std::vector<uint8_t> file = BuildCod(spec);
  if (row.damage) row.damage(file, FieldOffsets(spec));
  return file;
}

class MustFailTest : public testing::TestWithParam<MustFail> {};

TEST_P(MustFailTest, IsRefusedWithItsReasonAndLeavesNothing) {
  const MustFail& row = GetParam();
  const std::vector<uint8_t> file = MustFailFile(row);
  for (const DecodeOptions& options : {DecodeOptions{0, 0, 0}, DecodeOptions{1, 1, 1}}) {
    const Outcome outcome = DecodeHostile(file, options);
    EXPECT_FALSE(outcome.parsed);
    EXPECT_EQ(outcome.reason, row.reason);
  }
  // The whole decode refuses it too and says the same.
  const std::vector<uint8_t> image = WithTrailer(file);
  std::vector<uint8_t> dib(64 * 1024, 0);
  int32_t w = -1, h = -1;
  paletteDisplay = 0;
  EXPECT_EQ(DecodeImage(image.data(), uint32_t(file.size()), dib.data() + 1064, &w, &h, nullptr, 0, 0), 1);
  ASSERT_NE(DecodeFailureReason(), nullptr);
  EXPECT_STREQ(DecodeFailureReason(), row.reason);
  EXPECT_EQ(w, -1) << "no size is reported for a refused file";
}

INSTANTIATE_TEST_SUITE_P(Rows, MustFailTest, testing::ValuesIn(kMustFail),
                         [](const testing::TestParamInfo<MustFail>& info) { return std::string(info.param.name); });

// Neighbours of the refusals that must still decode: the limits are where they should be.
TEST(MustFailLimits, NeighboursOfTheRefusalsDecode) {
  const struct {
    const char* name;
    int minor;
    uint16_t colourType;
    std::function<void(std::vector<uint8_t>&, const FieldOffsets&)> change;
  } cases[] = {
      {"uncoded levels equal to levels", 4, 62, [](auto& f, auto& o) { Put16(f, o.uncoded[2], 2); }},
      {"grey image ignores the i and q fields", 5, 61,
       [](auto& f, auto& o) {
         Put16(f, o.uncoded[1], 0xFFFF);
         Put16(f, o.uncoded[2], 99);
         PutOffset(f, o, o.nextPlane[0], 0xFFFFFFFFu);
         PutOffset(f, o, o.restart[1], 0xFFFFFFFFu);
       }},
      {"restart stream at the very end", 4, 62, [](auto& f, auto& o) { PutOffset(f, o, o.restart[1], uint32_t(f.size())); }},
      {"restart offset 0 means none", 3, 62, [](auto& f, auto& o) { PutOffset(f, o, o.restart[0], 0); }},
      {"revision letter and separator are free", 5, 62, [](auto& f, auto&) { Tag(f, "ZYN2_5qZ"); }},
  };
  for (const auto& c : cases) {
    const CodSpec spec = VariedSpec(c.minor, c.colourType, 16, 16, 2, 3);
    std::vector<uint8_t> file = BuildCod(spec);
    c.change(file, FieldOffsets(spec));
    const Outcome outcome = DecodeHostile(file);
    EXPECT_TRUE(outcome.parsed) << c.name << ": " << outcome.reason;
    EXPECT_EQ(outcome.result, 0) << c.name << ": " << outcome.reason;
  }
}

// The cod tool on every must-fail file: exit 1, the one line "cod: <file>: <reason>", no output file.
class CodToolTest : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/hostile-cod-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  struct Run {
    int status;
    std::string err, out;
  };
  Run Cod(const std::string& arguments) {
    const std::string errPath = dir_ + "/stderr", outPath = dir_ + "/stdout";
    const std::string command = std::string(COD_TOOL_PATH) + " " + arguments + " >" + outPath + " 2>" + errPath;
    const int raw = std::system(command.c_str());
    Run run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(errPath), Slurp(outPath)};
    std::remove(errPath.c_str());
    std::remove(outPath.c_str());
    return run;
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }
  // Files in the scratch folder other than `except`: what a failed run left behind.
  std::string Leftovers(const std::string& except) {
    std::string names;
    if (DIR* dir = opendir(dir_.c_str())) {
      while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name != except) names += name + " ";
      }
      closedir(dir);
    }
    return names;
  }
  std::string dir_;
};

TEST_F(CodToolTest, MustFailFilesGiveExitOneOneLineAndNoOutput) {
  for (const MustFail& row : kMustFail) {
    const std::string input = Write(std::string(row.name) + ".cod", MustFailFile(row));
    for (const char* format : {"png", "bmp", "ppm"}) {
      const std::string output = dir_ + "/out." + format;
      for (const char* options : {"", " --palette"}) {
        const Run run = Cod("decode '" + input + "' -o '" + output + "'" + options);
        EXPECT_EQ(run.status, 1) << row.name;
        EXPECT_EQ(run.err, "cod: " + input + ": " + row.reason + "\n") << row.name;
        struct stat info;
        EXPECT_NE(stat(output.c_str(), &info), 0) << row.name << ": an output file was written";
      }
    }
    const Run info = Cod("info '" + input + "'");
    EXPECT_EQ(info.status, 1) << row.name;
    EXPECT_EQ(info.err, "cod: " + input + ": " + row.reason + "\n") << row.name;
    EXPECT_EQ(info.out, "") << row.name;
    EXPECT_EQ(Leftovers(std::string(row.name) + ".cod"), "") << row.name;
    std::remove(input.c_str());
  }
}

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
      EXPECT_EQ(run.err, "") << n;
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

// A 70-byte PNG that claims 900000 x 900000 colour pixels (or 65536 x 1) is refused in one line,
// without an attempt to allocate its rows.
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
      EXPECT_EQ(run.err, "cod: " + input + ": not a readable PNG file\n") << command;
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
  EXPECT_EQ(run.err, "cod: " + input + ": image of 32 x 12 samples exceeds --max-pixels\n");
  struct stat info;
  EXPECT_NE(stat(output.c_str(), &info), 0);
  run = Cod("decode '" + input + "' -o '" + output + "' --max-pixels 384");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(stat(output.c_str(), &info), 0);
  for (const char* bad : {"0", "-5", "12x", ""}) {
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
  EXPECT_EQ(run.err, "cod: " + input + ": image of 32768 x 32768 samples exceeds --max-pixels\n");
}

}  // namespace
