// Out of memory in the tools: under a memory limit (ulimit -v) a file that needs more ends with
// status 1 and one line, "not enough memory ...", and no file; never an abort.
#include <sys/stat.h>

#include <algorithm>

#include "tests/hostile/cod_tool.h"
#include "tools/image_io.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUORVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVANE_SANITIZED 1
#endif
#endif

namespace {

// The sanitizers reserve terabytes of address space, which no ulimit -v leaves room for.
#ifndef QUORVANE_SANITIZED
TEST_F(CodToolTest, OutOfMemoryIsStatus1WithOneLineAndNoFile) {
  // A header-only colour file of 8000 x 8000 pixels, within the default pixel limit: 192 MB of
  // pixels, 384 MB of planes.
  CodSpec huge;
  huge.colourType = 62;
  huge.width = huge.height = 8000;
  huge.levels = 1;
  const std::string cod = Write("huge.cod", BuildCod(huge));
  // A 6000 x 6000 grey picture whose PNG is small and whose encoding is not.
  Picture picture;
  picture.width = picture.height = 6000;
  picture.channels = 1;
  picture.pixels.assign(size_t(picture.width) * picture.height, 128);
  std::string error;
  ASSERT_TRUE(WritePicture(dir_ + "/huge.png", picture, &error)) << error;
  picture.pixels = {};

  const std::string limit = "ulimit -v 250000; ";  // KB
  const struct {
    const char* why;
    std::string program, arguments, output, message;
  } cases[] = {
      {"decode", COD_TOOL_PATH, "decode '" + cod + "' -o '" + dir_ + "/out.png'", "out.png",
       "cod: " + cod + ": not enough memory "},
      {"decode for a palette display", COD_TOOL_PATH, "decode '" + cod + "' -o '" + dir_ + "/out.bmp' --palette", "out.bmp",
       "cod: " + cod + ": not enough memory "},
      {"decode in a batch", COD_TOOL_PATH, "decode '" + cod + "' -d '" + dir_ + "/batch'", "batch/huge.png",
       "cod: " + cod + ": not enough memory "},
      {"quantize of a COD file", COD_TOOL_PATH, "quantize '" + cod + "' -o '" + dir_ + "/out.png'", "out.png",
       "cod: " + cod + ": not enough memory "},
      {"encode", COD_TOOL_PATH, "encode '" + dir_ + "/huge.png' -o '" + dir_ + "/out.cod' --size 50000", "out.cod",
       "cod: " + dir_ + "/huge.png: not enough memory to "},
#ifdef CODVIEW_TOOL_PATH
      {"codview", CODVIEW_TOOL_PATH, "'" + cod + "' -o '" + dir_ + "/out.png'", "out.png", "codview: " + cod + ": "},
#endif
  };
  for (const auto& c : cases) {
    const Run run = Tool(c.program, c.arguments, limit);
    EXPECT_EQ(run.status, 1) << c.why << ": " << run.err;
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << c.why << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.why << ": " << run.err;
    struct stat info;
    EXPECT_NE(stat((dir_ + "/" + c.output).c_str(), &info), 0) << c.why << ": an output was written";
    const std::string left = Leftovers("huge.cod");
    EXPECT_TRUE(left == "huge.png " || left == "batch huge.png ") << c.why << ": " << left;
  }
  // The header alone is read within the limit.
  const Run info = Cod("info '" + cod + "'", limit);
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("8000 x 8000, colour"), std::string::npos) << info.out;
}
#endif

}  // namespace
