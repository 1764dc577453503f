// Must-fail files: one row per way a file can be refused, each with the reason the decoder gives.
// Each is refused by the parser, by the whole decode (leaving nothing behind) and by the cod tool.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>

#include "decode/decode.h"
#include "decode/module_record.h"
#include "tests/hostile/cod_tool.h"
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
  EXPECT_EQ(DecodeImage(TheDecoder, image.data(), uint32_t(file.size()), dib.data() + 1064, &w, &h, nullptr, 0, 0), 1);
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

}  // namespace
