// codview, the host program: usage, failures and what it writes.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/plugin/plugin_test_support.h"

namespace {

struct ToolRun {
  int status;
  std::string output;
};

ToolRun Codview(const std::string& arguments) {
  const std::string command = std::string(CODVIEW_TOOL) + " " + arguments + " 2>&1";
  ToolRun run{-1, ""};
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return run;
}

TEST(Codview, UsageAndFailures) {
  EXPECT_EQ(Codview("--help").status, 0);
  const struct {
    std::string arguments;
    int status;
  } cases[] = {
      {"", 2},
      {"in.cod", 2},
      {"in.cod -o", 2},
      {"in.cod -o out.png --window 0x10", 2},
      {"in.cod -o out.png --window big", 2},
      {"in.cod -o out.png --display-bpp 7", 2},
      {"in.cod -o out.png --param dither", 2},
      {"in.cod -o out.png --click middle", 2},
      {"in.cod -o out.png --menu quit", 2},
      {"in.cod -o out.png --bogus", 2},
      {"/nonexistent/in.cod -o /tmp/out.png", 1},
  };
  for (const auto& c : cases) {
    const ToolRun run = Codview(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.output;
    EXPECT_NE(run.output.find("codview: "), std::string::npos) << c.arguments;
  }
}

TEST(Codview, ShowsTheFileWritesFramesAndPrintsMessageBoxes) {
  const std::string input = TempFile(SmoothCod({}));
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "codview-test-frames";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string out = (dir / "window.png").string();
  const ToolRun run = Codview(input + " -o " + out + " --window 192x128 --frames " + dir.string() + " --menu info");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(std::filesystem::exists(out));
  for (int k = 1; k <= 4; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%02d.png", k);
    EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "frame-05.png")) << "the finished image is no preview";
  EXPECT_NE(run.output.find("message box \"Image Information\""), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Scaled Size\t\t192 x 128\n"), std::string::npos) << run.output;

  // A file the module refuses: its message is printed and the status is 1; nothing is left behind.
  const std::string bad = TempFile({'Z', 'Y', 'N', '2', '.', '9'});
  const ToolRun refused = Codview(bad + " -o " + (dir / "bad.png").string());
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("This is not a valid image file."), std::string::npos) << refused.output;
  EXPECT_FALSE(std::filesystem::exists(dir / "bad.png"));
  std::filesystem::remove_all(dir);
  for (const std::string& name : {input, bad}) std::remove(name.c_str());
}

}  // namespace
