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
#include "tests/hostile/hostile_files.h"

using namespace quorvane;

// The decoder record these run on, their own: TheDecoder is the module's alone.
static DecoderState TestState;

namespace {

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
  EXPECT_EQ(DecodeImage(TestState, image.data(), uint32_t(file.size()), dib.data() + 1064, &w, &h, nullptr, 0, 0), 1);
  ASSERT_NE(TestState.failureReason, nullptr);
  EXPECT_STREQ(TestState.failureReason, row.reason);
  EXPECT_EQ(w, -1) << "no size is reported for a refused file";
}

INSTANTIATE_TEST_SUITE_P(Rows, MustFailTest, testing::ValuesIn(MustFailRows()),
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
  for (const MustFail& row : MustFailRows()) {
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
