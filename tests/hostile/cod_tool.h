// The cod tool as a test sees it: runs of the built binary in a scratch folder, with their exit
// status, standard error and output, and what they leave in the folder.
#pragma once

#include <dirent.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/hostile/hostile_decode.h"

// A scratch folder per test, removed afterwards; Cod() runs the tool with its output sent to files there.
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
