// The tools' command lines: numbers taken strictly, file arguments (-o once, -d, --format, --),
// several inputs, --version, and what info and quantize print and write by default.
#include <sys/stat.h>

#include <algorithm>

#include "tests/hostile/cod_tool.h"
#include "tools/command_line.h"

namespace {

TEST(StrictNumbers, WholeNumbersAreTheWholeTextInRange) {
  const struct {
    const char* text;
    long long min, max;
    bool accepted;
    long long value;
  } cases[] = {
      {"0", 0, 10, true, 0},
      {"10", 0, 10, true, 10},
      {"007", 0, 10, true, 7},
      {"-5", -10, 10, true, -5},
      {"9223372036854775807", 0, std::numeric_limits<long long>::max(), true, std::numeric_limits<long long>::max()},
      {"-9223372036854775808", std::numeric_limits<long long>::min(), 0, true, std::numeric_limits<long long>::min()},
      {"9223372036854775808", 0, std::numeric_limits<long long>::max(), false, 0},
      {"99999999999999999999", 0, std::numeric_limits<long long>::max(), false, 0},
      {"11", 0, 10, false, 0},
      {"-1", 0, 10, false, 0},
      {"", 0, 10, false, 0},
      {"-", 0, 10, false, 0},
      {"+5", 0, 10, false, 0},
      {" 5", 0, 10, false, 0},
      {"5 ", 0, 10, false, 0},
      {"24abc", 0, 100, false, 0},
      {"1e3", 0, 10000, false, 0},
      {"0x10", 0, 100, false, 0},
      {"3.0", 0, 10, false, 0},
  };
  for (const auto& c : cases) {
    long long value = -12345;
    EXPECT_EQ(ParseWholeNumber(c.text, c.min, c.max, &value), c.accepted) << "'" << c.text << "'";
    EXPECT_EQ(value, c.accepted ? c.value : -12345) << "'" << c.text << "': untouched when refused";
  }
}

TEST(StrictNumbers, RealNumbersAreFiniteDecimalsInRange) {
  const struct {
    const char* text;
    bool accepted;
    double value;
  } cases[] = {
      {"1", true, 1},     {"0.25", true, 0.25}, {".5", true, 0.5},  {"1e-3", true, 0.001}, {"64", true, 64},
      {"1e308", false, 0}, {"1e999", false, 0}, {"65", false, 0},   {"-0.5", false, 0},   {"inf", false, 0},
      {"nan", false, 0},  {"0x1p3", false, 0}, {" 1", false, 0},   {"1 ", false, 0},     {"1,5", false, 0},
      {"", false, 0},     {"e5", false, 0},    {"+1", false, 0},   {"1..2", false, 0},
  };
  for (const auto& c : cases) {
    double value = -1;
    EXPECT_EQ(ParseRealNumber(c.text, 0, 64, &value), c.accepted) << "'" << c.text << "'";
    if (c.accepted) EXPECT_DOUBLE_EQ(value, c.value) << c.text;
  }
  int width = 0, height = 0;
  EXPECT_TRUE(ParseWindowSize("150x110", 8192, &width, &height));
  EXPECT_EQ(width, 150);
  EXPECT_EQ(height, 110);
  for (const char* bad : {"0x10", "10x0", "8193x1", "10x", "x10", "10x10x", "10 x10", "+10x10", "10X10X", "axb"})
    EXPECT_FALSE(ParseWindowSize(bad, 8192, &width, &height)) << bad;
}

class ToolOptionsTest : public CodToolTest {
 protected:
  void SetUp() override {
    CodToolTest::SetUp();
    colour_ = Write("colour.cod", BuildCod(RandomSymbolSpec(5, 62, 12, 9, 2, 3)));
    grey_ = Write("grey.cod", BuildCod(RandomSymbolSpec(4, 61, 10, 7, 1, 4)));
  }
  bool Exists(const std::string& name) const {
    struct stat info;
    return stat((dir_ + "/" + name).c_str(), &info) == 0;
  }
  std::string colour_, grey_;
};

// Every wrong command line: status 2, one line naming the fault, nothing written.
TEST_F(ToolOptionsTest, UsageErrorsAreStatus2WithOneLineAndNoFile) {
  ASSERT_EQ(Cod("decode '" + colour_ + "' -o '" + dir_ + "/picture.ppm'").status, 0);
  const std::string picture = dir_ + "/picture.ppm", out = dir_ + "/out";
  const struct {
    const char* why;
    std::string arguments;
    const char* message;
  } cases[] = {
      {"a rate far above any double's integer", "encode '" + picture + "' -o '" + out + ".cod' --bpp 1e308", "--bpp takes"},
      {"a size above 64 bits", "encode '" + picture + "' -o '" + out + ".cod' --size 99999999999999999999", "--size takes"},
      {"a size above the 32-bit file size", "encode '" + picture + "' -o '" + out + ".cod' --size 4294967296", "--size takes"},
      {"a quality that is no number", "encode '" + picture + "' -o '" + out + ".cod' --quality nan", "--quality takes"},
      {"levels with a fraction", "encode '" + picture + "' -o '" + out + ".cod' --levels 1.5", "--levels takes"},
      {"chroma levels with a sign", "encode '" + picture + "' -o '" + out + ".cod' --chroma-uncoded +1", "--chroma-uncoded"},
      {"colours in hexadecimal", "quantize '" + picture + "' -o '" + out + ".png' --colors 0x10", "--colors takes"},
      {"colours with trailing letters", "quantize '" + picture + "' -o '" + out + ".png' --colors 24abc", "--colors takes"},
      {"a pixel limit with a blank", "decode '" + colour_ + "' -o '" + out + ".png' --max-pixels ' 99'", "--max-pixels takes"},
      {"-o twice", "decode '" + colour_ + "' -o '" + out + ".png' -o '" + out + "2.png'", "-o given twice"},
      {"-d twice", "decode '" + colour_ + "' -d '" + out + "' -d '" + out + "2'", "-d given twice"},
      {"-o and -d", "decode '" + colour_ + "' -o '" + out + ".png' -d '" + out + "'", "not both"},
      {"several inputs and -o", "decode '" + colour_ + "' '" + grey_ + "' -o '" + out + ".png'", "need -d DIR"},
      {"an unknown format", "decode '" + colour_ + "' -d '" + out + "' --format gif", "--format takes png|bmp|ppm|pgm|pnm"},
      {"a format the extension contradicts", "decode '" + colour_ + "' -o '" + out + ".png' --format bmp", "does not match"},
      {"an unknown extension", "decode '" + colour_ + "' -o '" + out + ".gif'", "must end in .png, .bmp"},
      {"standard input under -d", "decode - -d '" + out + "'", "standard input needs -o"},
      {"two inputs of one name", "decode '" + colour_ + "' '" + dir_ + "/./colour.cod' -d '" + out + "'", "both be written"},
      {"-o with no name", "decode '" + colour_ + "' -o", "-o needs a file name"},
      {"a format for info", "info '" + colour_ + "' --format json", "--format is for"},
      {"no input", "info", "info needs IN"},
  };
  for (const auto& c : cases) {
    const Run run = Cod(c.arguments);
    EXPECT_EQ(run.status, 2) << c.why << ": " << run.err;
    EXPECT_EQ(run.err.rfind("cod: ", 0), 0u) << c.why << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.why << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.why << ": " << run.err;
    EXPECT_EQ(Leftovers("colour.cod"), "grey.cod picture.ppm ") << c.why;
  }
}

#ifdef CODVIEW_TOOL_PATH
TEST_F(ToolOptionsTest, CodviewTakesItsNumbersStrictly) {
  const std::string out = dir_ + "/window.png";
  for (const std::string& options : std::vector<std::string>{"--display-bpp 24abc", "--display-bpp ' 24'", "--display-bpp 0x18",
                                     "--window 10x10x", "--window 10x+10", "--window 99999999999x10",
                                     "-o '" + out + "'", "-d " + dir_, "--format png"}) {
    const Run run = Tool(CODVIEW_TOOL_PATH, "'" + colour_ + "' -o '" + out + "' " + options);
    EXPECT_EQ(run.status, 2) << options << ": " << run.err;
    EXPECT_EQ(run.err.rfind("codview: ", 0), 0u) << options << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << options << ": " << run.err;
    EXPECT_FALSE(Exists("window.png")) << options;
  }
  const Run version = Tool(CODVIEW_TOOL_PATH, "--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("codview ", 0), 0u) << version.out;
}

// Without --window the window is the picture's own size, so the window is the decode itself.
TEST_F(ToolOptionsTest, CodviewShowsThePictureAtItsOwnSize) {
  const Run run = Tool(CODVIEW_TOOL_PATH, "'" + colour_ + "' -o '" + dir_ + "/window.ppm'");
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(Cod("decode '" + colour_ + "' -o '" + dir_ + "/decoded.ppm'").status, 0);
  EXPECT_EQ(Slurp(dir_ + "/window.ppm"), Slurp(dir_ + "/decoded.ppm"));
}
#endif

TEST_F(ToolOptionsTest, VersionAndEndOfOptions) {
  const Run version = Cod("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("cod ", 0), 0u) << version.out;
  EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1) << version.out;
  // A file whose name starts with '-' after "--".
  const std::string dashed = Write("-dashed.cod", BuildCod(VariedSpec(5, 61, 9, 9, 1, 5)));
  const Run run = Cod("decode -o '" + dir_ + "/dashed.png' -- '" + dashed + "'");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Exists("dashed.png"));
}

// Several inputs under -d: outputs named after the inputs in the --format asked; a failing input
// makes the status 1 but the others are still written.
TEST_F(ToolOptionsTest, SeveralInputsGoToAFolderByName) {
  const std::string folder = dir_ + "/made/here";
  const std::string damaged = Write("damaged.cod", {'Z', 'Y', 'N', '2', '.', '5', 'a', 'Z', 0, 0});
  Run run = Cod("decode '" + colour_ + "' '" + damaged + "' '" + grey_ + "' -d '" + folder + "' --format ppm");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(run.err.rfind("cod: " + damaged + ": ", 0), 0u) << run.err;
  ASSERT_EQ(Cod("decode '" + colour_ + "' -o '" + dir_ + "/colour.ppm'").status, 0);
  EXPECT_EQ(Slurp(folder + "/colour.ppm"), Slurp(dir_ + "/colour.ppm"));
  EXPECT_EQ(Slurp(folder + "/grey.ppm").substr(0, 2), "P5");
  EXPECT_FALSE(Exists("made/here/damaged.ppm"));

  // encode from those pictures, with the default format; then info over the results.
  run = Cod("encode '" + folder + "/colour.ppm' '" + folder + "/grey.ppm' -d '" + dir_ + "/coded' --size 900");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Exists("coded/colour.cod") && Exists("coded/grey.cod"));
  run = Cod("info '" + dir_ + "/coded/colour.cod' '" + dir_ + "/coded/grey.cod' --json");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2) << "one JSON object a line: " << run.out;
  EXPECT_NE(run.out.find("{\"file\":\"" + dir_ + "/coded/grey.cod\""), std::string::npos) << run.out;
  run = Cod("info '" + colour_ + "' '" + grey_ + "' -d '" + dir_ + "/texts'");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_NE(Slurp(dir_ + "/texts/grey.txt").find("grey"), std::string::npos);
}

// The summary is short; --verbose adds each plane's fields and bands.
TEST_F(ToolOptionsTest, InfoSummarisesAndVerboseGivesThePlanes) {
  const Run summary = Cod("info '" + colour_ + "'");
  ASSERT_EQ(summary.status, 0) << summary.err;
  const size_t fileSize = Slurp(colour_).size();
  char ratio[32], bpp[32];
  std::snprintf(ratio, sizeof ratio, "%.1f:1", 12.0 * 9 * 3 / fileSize);
  std::snprintf(bpp, sizeof bpp, "%.4g", 8.0 * fileSize / (12 * 9));
  for (const std::string& line : std::vector<std::string>{"version            2.5 (ZYN2.5aZ)\n", std::string("image              12 x 9, colour\n"), std::string("levels             2\n"),
        "file size          " + std::to_string(fileSize) + " bytes\n", "bits per pixel     " + std::string(bpp) + "\n",
        "compression ratio  " + std::string(ratio) + "\n"})
    EXPECT_NE(summary.out.find(line), std::string::npos) << line << "in\n" << summary.out;
  EXPECT_EQ(summary.out.find("plane y"), std::string::npos) << summary.out;
  const Run verbose = Cod("info --verbose '" + grey_ + "'");
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_NE(verbose.out.find("image              10 x 7, grey\n"), std::string::npos) << verbose.out;
  EXPECT_NE(verbose.out.find("plane y\n"), std::string::npos) << verbose.out;
  EXPECT_NE(verbose.out.find("  band  3 approximation"), std::string::npos) << verbose.out;
  EXPECT_EQ(verbose.out.find("plane i"), std::string::npos) << verbose.out;
}

// quantize: 256 colours unless told, and a COD file is read as cod decode reads it.
TEST_F(ToolOptionsTest, QuantizeDefaultsTo256ColoursAndReadsCodFiles) {
  ASSERT_EQ(Cod("decode '" + colour_ + "' -o '" + dir_ + "/colour.png'").status, 0);
  const Run fromCod = Cod("quantize '" + colour_ + "' -o '" + dir_ + "/from-cod.png'");
  ASSERT_EQ(fromCod.status, 0) << fromCod.err;
  const Run fromPicture = Cod("quantize '" + dir_ + "/colour.png' -o '" + dir_ + "/from-png.png' --colors 256");
  ASSERT_EQ(fromPicture.status, 0) << fromPicture.err;
  EXPECT_EQ(Slurp(dir_ + "/from-cod.png"), Slurp(dir_ + "/from-png.png"));
  const Run fewer = Cod("quantize '" + colour_ + "' -o '" + dir_ + "/few.png' --colors 4");
  ASSERT_EQ(fewer.status, 0) << fewer.err;
  EXPECT_NE(Slurp(dir_ + "/few.png"), Slurp(dir_ + "/from-cod.png"));
}

// PGM holds grey only: a grey image is written, a colour one refused with nothing written, and
// PNM takes either.
TEST_F(ToolOptionsTest, PgmTakesGreyPicturesOnly) {
  Run run = Cod("decode '" + colour_ + "' -o '" + dir_ + "/colour.pgm'");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "cod: " + dir_ + "/colour.pgm: a colour picture cannot be written as PGM (use .ppm or .pnm)\n");
  EXPECT_FALSE(Exists("colour.pgm"));
  for (const char* options : {"", " --palette"}) {
    run = Cod("decode '" + grey_ + "' -o '" + dir_ + "/grey.pgm'" + options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Slurp(dir_ + "/grey.pgm").substr(0, 2), "P5") << options;
  }
  run = Cod("decode '" + colour_ + "' -o '" + dir_ + "/colour.pnm'");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Slurp(dir_ + "/colour.pnm").substr(0, 2), "P6");
}

}  // namespace
