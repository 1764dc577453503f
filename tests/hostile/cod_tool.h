// The cod tool as a test sees it: runs of the built binary in a scratch folder, with their exit
// status, standard error and output, and what they leave in the folder.
#pragma once

#include <dirent.h>
#include <sys/wait.h>

#include <algorithm>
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
  // shell: commands run before the tool in the same shell ("ulimit -v 100000; "); output: where
  // standard output goes instead of a file that the run reads.
  Run Cod(const std::string& arguments, const std::string& shell = "", const std::string& output = "") {
    return Tool(COD_TOOL_PATH, arguments, shell, output);
  }
  Run Tool(const std::string& program, const std::string& arguments, const std::string& shell = "",
           const std::string& output = "") {
    const std::string errPath = dir_ + "/stderr", outPath = dir_ + "/stdout";
    const std::string command = shell + program + " " + arguments + " >" + (output.empty() ? outPath : output) +
                                " 2>" + errPath;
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
  // Files in the scratch folder other than `except`, in name order: what a failed run left behind.
  std::string Leftovers(const std::string& except) {
    std::vector<std::string> found;
    if (DIR* dir = opendir(dir_.c_str())) {
      while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name != except) found.push_back(name);
      }
      closedir(dir);
    }
    std::sort(found.begin(), found.end());
    std::string names;
    for (const std::string& name : found) names += name + " ";
    return names;
  }
  std::string dir_;
};
