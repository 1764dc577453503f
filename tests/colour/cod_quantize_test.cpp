// `cod quantize` as a user runs it: usage, errors, and the picture it writes against a direct run.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "decode/module_record.h"
#include "colour/quantize.h"
#include "tests/colour/colour_test_support.h"
#include "tools/image_io.h"

using namespace quorvane;

namespace {

struct ToolRun {
  int status;
  std::string errors;
};

// A file name of this test's own: ctest runs the tests of this program side by side.
std::string TempFile(const std::string& name) {
  return testing::TempDir() + testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
         std::to_string(getpid()) + "_" + name;
}

ToolRun RunCod(const std::string& arguments) {
  const std::string errorsFile = TempFile("stderr.txt");
  const std::string command = std::string(COD_TOOL) + " quantize " + arguments + " 2>" + errorsFile + " >/dev/null";
  const int raw = std::system(command.c_str());
  std::ifstream in(errorsFile);
  std::stringstream errors;
  errors << in.rdbuf();
  std::remove(errorsFile.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, errors.str()};
}

std::string Image(const std::string& name) { return std::string(QUORVANE_IMAGES_DIR) + "/" + name; }

// Bit depth, colour type and palette entries of a PNG file, from its IHDR and PLTE chunks.
struct PngLayout {
  int bitDepth = 0, colourType = -1, paletteEntries = 0;
};
PngLayout ReadPngLayout(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string error;
  PngLayout layout;
  if (!ReadWholeFile(path, &bytes, &error)) return layout;
  for (size_t pos = 8; pos + 8 <= bytes.size();) {
    const uint32_t length = uint32_t(bytes[pos]) << 24 | uint32_t(bytes[pos + 1]) << 16 | uint32_t(bytes[pos + 2]) << 8 |
                            bytes[pos + 3];
    const std::string type(bytes.begin() + pos + 4, bytes.begin() + pos + 8);
    if (type == "IHDR") {
      layout.bitDepth = bytes[pos + 8 + 8];
      layout.colourType = bytes[pos + 8 + 9];
    } else if (type == "PLTE") {
      layout.paletteEntries = int(length / 3);
    }
    pos += 12 + size_t(length);
  }
  return layout;
}

TEST(CodQuantize, UsageErrorsExitWith2) {
  const std::string in = Image("chelsea.png"), out = TempFile("never.png");
  const std::string cases[] = {
      in + " -o " + out + " --colors 2",   in + " -o " + out + " --colors 257", in + " -o " + out + " --colors 0",
      in + " -o " + out + " --colors -5",  in + " -o " + out + " --colors 12x", in + " -o " + out + " --colors",
      in + " -o " + out + " --colors 16 --dither fast", in + " -o " + TempFile("x.bmp") + " --colors 16",
      "-o " + out + " --colors 16",        in + " --colors 16",                 in + " -o " + out + " --colors 16 --bogus",
  };
  for (const std::string& args : cases) {
    const ToolRun run = RunCod(args);
    EXPECT_EQ(run.status, 2) << args;
    EXPECT_EQ(run.errors.rfind("cod: ", 0), 0u) << args << ": " << run.errors;
    std::ifstream written(out);
    EXPECT_FALSE(written.good()) << args;
  }
  EXPECT_EQ(RunCod("--help").status, 0);
}

TEST(CodQuantize, UnreadableInputExitsWith1) {
  const std::string missing = TempFile("no-such-picture.png");
  const ToolRun run = RunCod(missing + " -o " + TempFile("out.png") + " --colors 16");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors.rfind("cod: " + missing + ": ", 0), 0u) << run.errors;
  EXPECT_EQ(run.errors.find('\n'), run.errors.size() - 1) << "one line";
}

// The written PNG holds the colours of a direct run on the same pixels (blue, green, red, first row
// of the file first), with a palette of exactly the colours produced.
TEST(CodQuantize, WritesThePaletteImageOfADirectRun) {
  const struct {
    const char* image;
    int colours;
    const char* dither;
  } cases[] = {{"chelsea.png", 64, "fs"}, {"coffee.png", 256, "none"}, {"camera.png", 7, "fs"}, {"color.png", 3, nullptr}};
  for (const auto& c : cases) {
    const std::string out = TempFile("quantized.png");
    std::string args = Image(c.image) + " -o " + out + " --colors " + std::to_string(c.colours);
    if (c.dither) args += std::string(" --dither ") + c.dither;
    const ToolRun run = RunCod(args);
    ASSERT_EQ(run.status, 0) << args << ": " << run.errors;

    Pixels3 expected = Photograph(c.image);
    std::vector<uint8_t> palette(768, 0);
    uint16_t count;
    {
      const ImageSize size{expected.width, expected.height};
      const int dither = c.dither && std::string(c.dither) == "none" ? 0 : 1;
      count = QuantizeImageInPlace(expected.data(), size.width, size.height, dither, 0, palette.data(), c.colours);
    }
    ASSERT_GT(count, 0);

    const PngLayout layout = ReadPngLayout(out);
    EXPECT_EQ(layout.bitDepth, 8) << c.image;
    EXPECT_EQ(layout.colourType, 3) << c.image;
    EXPECT_EQ(layout.paletteEntries, count) << c.image;

    Picture written;
    std::string error;
    ASSERT_TRUE(ReadPicture(out, &written, &error)) << error;
    ASSERT_EQ(written.width, expected.width);
    ASSERT_EQ(written.height, expected.height);
    ASSERT_EQ(written.channels, 3) << "a palette PNG reads back as colour";
    size_t mismatches = 0;
    for (size_t n = 0; n < size_t(written.width) * written.height; ++n) {
      const uint8_t* entry = &palette[3 * expected.bytes[n]];
      const uint8_t* rgb = &written.pixels[3 * n];
      if (rgb[0] != entry[2] || rgb[1] != entry[1] || rgb[2] != entry[0]) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u) << c.image;
    std::remove(out.c_str());
  }
}

}  // namespace
