// The `cod encode` command: exit status, one-line errors, and no output file after a failure.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "tests/encoder/test_pictures.h"

using namespace quorvane;

namespace {

struct ToolRun {
  int status;
  std::string errors;
};

class CodEncode : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/cod_encode_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const std::vector<uint8_t> pixels = TestPicture(40, 24, 3, 2);
    std::ofstream ppm(dir_ + "/in.ppm", std::ios::binary);
    ppm << "P6\n40 24\n255\n";
    ppm.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  ToolRun Encode(const std::string& arguments) {
    const std::string errors = dir_ + "/stderr.txt";
    const std::string command = std::string(COD_TOOL) + " encode " + arguments + " 2>'" + errors + "' >/dev/null";
    const int raw = std::system(command.c_str());
    std::ifstream in(errors);
    std::stringstream text;
    text << in.rdbuf();
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text.str()};
  }
  bool Exists(const std::string& name) const {
    struct stat info;
    return stat((dir_ + "/" + name).c_str(), &info) == 0;
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

TEST_F(CodEncode, WritesAFileTheDecoderReads) {
  const ToolRun run = Encode(Path("in.ppm") + " -o " + Path("out.cod") + " --version 2.4 --restart --verbose");
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_NE(run.errors.find("PSNR"), std::string::npos) << run.errors;
  std::ifstream in(Path("out.cod"), std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const uint32_t size = uint32_t(file.size());
  file.resize(file.size() + kFileTrailerBytes, 0);
  ImageHeader header;
  EXPECT_EQ(ParseImageHeader(file.data(), size, &header), nullptr);
  EXPECT_EQ(header.minorVersion, 4);
  EXPECT_EQ(header.width, 40);
  EXPECT_EQ(header.height, 24);
}

TEST_F(CodEncode, FailuresAreOneLineAndLeaveNoFile) {
  const struct {
    const char* why;
    std::string arguments;
    int status;
    const char* message;
  } cases[] = {
      {"missing input", Path("none.png") + " -o " + Path("out.cod"), 1, "cannot open"},
      {"input not a picture", Path("stderr.txt") + " -o " + Path("out.cod"), 1, "not a PNG"},
      {"too many levels", Path("in.ppm") + " -o " + Path("out.cod") + " --levels 6", 1, "too many"},
      {"target below the smallest file", Path("in.ppm") + " -o " + Path("out.cod") + " --size 20", 1, "cannot fit"},
      {"two rate options", Path("in.ppm") + " -o " + Path("out.cod") + " --size 900 --quality 50", 2, "at most one"},
      {"unknown version", Path("in.ppm") + " -o " + Path("out.cod") + " --version 2.6", 2, "--version"},
      {"unknown option", Path("in.ppm") + " -o " + Path("out.cod") + " --fast", 2, "unknown option"},
      {"no output", Path("in.ppm"), 2, "needs IN and -o"},
      {"quality out of range", Path("in.ppm") + " -o " + Path("out.cod") + " --quality 101", 2, "--quality"},
  };
  for (const auto& c : cases) {
    const ToolRun run = Encode(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.why;
    EXPECT_EQ(run.errors.rfind("cod: ", 0), 0u) << c.why << ": " << run.errors;
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << c.why << ": " << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << c.why << ": " << run.errors;
    EXPECT_FALSE(Exists("out.cod")) << c.why;
  }
}

// Sizes against the module's limit: a fine quality of a noisy picture passes 80000 bytes and says so
// (a warning, exit 0) unless the size was asked for; --fit-module keeps every file under the limit.
TEST_F(CodEncode, WarnsAtTheModulesLimitUnlessTheSizeWasAskedFor) {
  std::vector<uint8_t> pixels = TestPicture(256, 200, 3, 4);
  uint32_t state = 7;
  for (uint8_t& v : pixels) {
    state = state * 1664525u + 1013904223u;
    v = uint8_t(v ^ (state >> 27));  // texture in every band, so that fine steps cost many bytes
  }
  {
    std::ofstream ppm(Path("noisy.ppm"), std::ios::binary);
    ppm << "P6\n256 200\n255\n";
    ppm.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
  }
  const struct {
    const char* options;
    bool overLimit, warning;
  } cases[] = {
      {"--quality 100", true, true},
      {"--quality 100 --fit-module", false, false},
      {"--size 90000", true, false},
      {"--bpp 20", true, false},
      {"--size 90000 --fit-module", false, false},
      {"--quality 30", false, false},
  };
  for (const auto& c : cases) {
    std::remove(Path("out.cod").c_str());
    const ToolRun run = Encode(Path("noisy.ppm") + " -o " + Path("out.cod") + " " + c.options);
    ASSERT_EQ(run.status, 0) << c.options << ": " << run.errors;
    struct stat info;
    ASSERT_EQ(stat(Path("out.cod").c_str(), &info), 0) << c.options;
    EXPECT_EQ(info.st_size >= off_t(kModuleFileLimit), c.overLimit) << c.options << ": " << info.st_size;
    EXPECT_EQ(run.errors.find("warning") != std::string::npos, c.warning) << c.options << ": " << run.errors;
    if (c.warning) EXPECT_NE(run.errors.find("80000"), std::string::npos) << run.errors;
  }
}

TEST_F(CodEncode, ThreadsAndQuietAreAccepted) {
  const ToolRun run = Encode(Path("in.ppm") + " -o " + Path("out.cod") + " --threads 2 --quiet");
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  const ToolRun bad = Encode(Path("in.ppm") + " -o " + Path("out.cod") + " --threads 0");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.errors.find("--threads"), std::string::npos) << bad.errors;
}

}  // namespace
