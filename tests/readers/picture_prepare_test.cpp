// What a picture becomes before coding: transparency over the background, all-grey colour as grey,
// in-process and through `cod encode` (the note, --background, --colour, and the file's planes).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "codec/codec.h"
#include "tests/hostile/cod_tool.h"
#include "tests/readers/picture_files.h"
#include "tools/picture_prepare.h"

using namespace quorvane;

namespace {

Picture Make(int channels, std::vector<uint8_t> pixels, std::vector<uint8_t> alpha = {}) {
  Picture p;
  p.width = int(alpha.empty() ? pixels.size() / channels : alpha.size());
  p.height = 1;
  p.channels = channels;
  p.pixels = std::move(pixels);
  p.alpha = std::move(alpha);
  return p;
}

TEST(PrepareForCoding, CompositesAndMakesGreyWhereItShould) {
  const std::string note = "transparency composited on background ";
  const struct {
    const char* why;
    Picture in;
    PrepareOptions options;
    int channels;
    std::vector<uint8_t> pixels;
    std::string note;
  } cases[] = {
      {"grey over white", Make(1, {0, 100, 200}, {0, 128, 255}), {}, 1, {255, 177, 200}, note + "FFFFFF (see --background)"},
      {"grey over red becomes colour", Make(1, {0, 200}, {0, 255}), {{255, 0, 0}, false}, 3, {255, 0, 0, 200, 200, 200},
       note + "FF0000 (see --background)"},
      {"colour over black", Make(3, {10, 20, 30, 200, 100, 50}, {255, 51}), {{0, 0, 0}, false}, 3, {10, 20, 30, 40, 20, 10},
       note + "000000 (see --background)"},
      {"opaque alpha: no note", Make(3, {1, 2, 3}, {255}), {}, 3, {1, 2, 3}, ""},
      {"all-grey colour becomes grey", Make(3, {7, 7, 7, 90, 90, 90}), {}, 1, {7, 90}, ""},
      {"all-grey colour kept with --colour", Make(3, {7, 7, 7}), {{255, 255, 255}, true}, 3, {7, 7, 7}, ""},
      {"transparent colour over grey background turns grey", Make(3, {255, 0, 0}, {0}), {{9, 9, 9}, false}, 1, {9},
       note + "090909 (see --background)"},
  };
  for (const auto& c : cases) {
    Picture p = c.in;
    EXPECT_EQ(PrepareForCoding(&p, c.options), c.note) << c.why;
    EXPECT_EQ(p.channels, c.channels) << c.why;
    EXPECT_EQ(p.pixels, c.pixels) << c.why;
    EXPECT_TRUE(p.alpha.empty()) << c.why;
  }
}

TEST(PrepareForCoding, BackgroundIsSixHexDigits) {
  const struct {
    const char* text;
    bool ok;
    uint8_t rgb[3];
  } cases[] = {{"FFFFFF", true, {255, 255, 255}}, {"#10a0Bf", true, {0x10, 0xA0, 0xBF}}, {"000000", true, {0, 0, 0}},
               {"FFFFF", false, {}},           {"FFFFFFF", false, {}},                 {"GG0000", false, {}},
               {"", false, {}},                 {"#", false, {}},                      {"12 456", false, {}}};
  for (const auto& c : cases) {
    uint8_t rgb[3] = {1, 2, 3};
    EXPECT_EQ(ParseBackground(c.text, rgb), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 3), std::vector<uint8_t>(c.rgb, c.rgb + 3)) << c.text;
  }
}

// The coded file's planes and how its pixels come back, after `cod encode` with the options given.
class EncodePrepared : public CodToolTest {
 protected:
  uint16_t ColourType(const std::string& cod) {
    std::vector<uint8_t> file;
    const std::string bytes = Slurp(cod);
    file.assign(bytes.begin(), bytes.end());
    const uint32_t size = uint32_t(file.size());
    file.resize(file.size() + kFileTrailerBytes, 0);
    ImageHeader header;
    EXPECT_EQ(ParseImageHeader(file.data(), size, &header), nullptr);
    return header.colourType;
  }
};

TEST_F(EncodePrepared, TransparencyAndGreyThroughTheTool) {
  // 16 x 16: the left half fully transparent green, the right half opaque grey 100.
  std::vector<uint32_t> rgba;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool left = x < 8;
      for (uint32_t v : {left ? 0u : 100u, left ? 255u : 100u, left ? 0u : 100u, left ? 0u : 255u}) rgba.push_back(v);
    }
  const std::string transparent = Write("transparent.png", PngFile(6, 8, 16, 16, rgba));
  std::vector<uint32_t> greyRgb;
  for (uint32_t v : Samples(256, 255, 5))
    for (int c = 0; c < 3; ++c) greyRgb.push_back(v);
  const std::string grey = Write("grey.png", PngFile(2, 8, 16, 16, greyRgb));
  const std::string note = ": transparency composited on background ";
  const struct {
    std::string input, options, note;
    uint16_t colourType;
    int leftRed;  // the decoded left half's red, -1 when not checked
  } cases[] = {
      {transparent, "", note + "FFFFFF (see --background)", kColourTypeGrey, 255},
      {transparent, "--background 000000", note + "000000 (see --background)", kColourTypeGrey, 0},
      {transparent, "--background '#FF0000'", note + "FF0000 (see --background)", kColourTypeColour, 255},
      {grey, "", "", kColourTypeGrey, -1},
      {grey, "--colour", "", kColourTypeColour, -1},
  };
  for (const auto& c : cases) {
    const std::string out = dir_ + "/out.cod", back = dir_ + "/back.ppm";
    const Run run = Cod("encode '" + c.input + "' -o '" + out + "' --quality 100 " + c.options);
    ASSERT_EQ(run.status, 0) << c.options << ": " << run.err;
    EXPECT_EQ(run.err, c.note.empty() ? "" : "cod: " + c.input + c.note + "\n") << c.options;
    EXPECT_EQ(ColourType(out), c.colourType) << c.input << " " << c.options;
    if (c.leftRed >= 0) {
      ASSERT_EQ(Cod("decode '" + out + "' -o '" + back + "'").status, 0);
      // The samples end the file; the first is the top-left pixel's (its red, in colour).
      const std::string ppm = Slurp(back);
      EXPECT_NEAR(uint8_t(ppm[ppm.size() - (ppm[1] == '6' ? 3 : 1) * 256]), c.leftRed, 12) << c.options;
    }
    std::remove(out.c_str());
    std::remove(back.c_str());
  }
  const Run bad = Cod("encode '" + grey + "' -o '" + dir_ + "/out.cod' --background white");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--background takes a colour as RRGGBB"), std::string::npos) << bad.err;
  struct stat info;
  EXPECT_NE(stat((dir_ + "/out.cod").c_str(), &info), 0);
}

}  // namespace
