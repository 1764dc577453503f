// How the tools write: a regular file through a temporary beside it that is renamed (names up to
// the longest the folder allows), the mode of a new file from the umask and of an existing one kept,
// FIFOs and devices written in place, links kept, the temporary removed when the tool is stopped,
// and every write error (standard output too) status 1.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "tests/hostile/cod_tool.h"

namespace {

class ToolOutputTest : public CodToolTest {
 protected:
  void SetUp() override {
    CodToolTest::SetUp();
    input_ = Write("in.cod", BuildCod(VariedSpec(5, 62, 40, 30, 2, 7)));
    const Run reference = Cod("decode '" + input_ + "' -o '" + dir_ + "/reference.bmp'");
    ASSERT_EQ(reference.status, 0) << reference.err;
    expected_ = Slurp(dir_ + "/reference.bmp");
    std::remove((dir_ + "/reference.bmp").c_str());
  }
  mode_t ModeOf(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }
  std::string input_, expected_;
};

// New files take 0666 less the umask; existing ones keep their mode, whatever the umask.
TEST_F(ToolOutputTest, ModesFollowTheUmaskOrTheExistingFile) {
  const struct {
    mode_t umask;
    int existing;  // the mode of a file already there, or -1
    mode_t expected;
  } cases[] = {
      {022, -1, 0644}, {077, -1, 0600}, {000, -1, 0666}, {027, -1, 0640},
      {022, 0600, 0600}, {077, 0644, 0644}, {000, 0640, 0640}, {022, 0604, 0604},
  };
  for (const auto& c : cases) {
    const std::string out = dir_ + "/out.bmp";
    if (c.existing >= 0) {
      Write("out.bmp", {1, 2, 3});
      ASSERT_EQ(chmod(out.c_str(), mode_t(c.existing)), 0);
    }
    char shell[32];
    std::snprintf(shell, sizeof shell, "umask %03o; ", unsigned(c.umask));
    const Run run = Cod("decode '" + input_ + "' -o '" + out + "'", shell);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ModeOf(out), c.expected) << std::oct << "umask " << c.umask << ", existing " << c.existing;
    EXPECT_TRUE(Slurp(out) == expected_);
    EXPECT_EQ(Leftovers("in.cod"), "out.bmp ");
    std::remove(out.c_str());
  }
}

// Names up to the folder's longest, in bytes, whatever their characters; the temporary's name is
// cut to fit. One byte more is refused by the system, in one line, with nothing left.
TEST_F(ToolOutputTest, LongestNamesAreWritten) {
  const long longest = pathconf(dir_.c_str(), _PC_NAME_MAX);
  ASSERT_GE(longest, 64);
  const std::string accented = "\xC3\xA9";  // two bytes, one character
  for (const long length : {longest - 15, longest - 14, longest - 10, longest - 1, longest}) {
    for (const bool wide : {false, true}) {
      std::string name;
      while (long(name.size()) < length - 4) name += wide ? accented : "n";
      if (long(name.size()) > length - 4) name.back() = 'n', name.erase(name.size() - 2, 1);
      name += ".bmp";
      ASSERT_EQ(long(name.size()), length);
      const Run run = Cod("decode '" + input_ + "' -o '" + dir_ + "/" + name + "'");
      EXPECT_EQ(run.status, 0) << length << ": " << run.err;
      EXPECT_TRUE(Slurp(dir_ + "/" + name) == expected_) << length;
      EXPECT_EQ(Leftovers("in.cod"), name + " ") << length;
      std::remove((dir_ + "/" + name).c_str());
    }
  }
  const std::string tooLong = std::string(size_t(longest) + 1 - 4, 'n') + ".bmp";
  const Run run = Cod("decode '" + input_ + "' -o '" + dir_ + "/" + tooLong + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(Leftovers("in.cod"), "");
}

// What is not a regular file is written as it is: a FIFO carries the bytes and stays a FIFO, a
// device stays the device; a link stays a link to the file that changes. A folder or a link to
// nothing is refused.
TEST_F(ToolOutputTest, FifosDevicesAndLinksAreNotReplaced) {
  const std::string fifo = dir_ + "/pipe.bmp";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string carried;
  std::thread reader([&] { carried = Slurp(fifo); });
  Run run = Cod("decode '" + input_ + "' -o '" + fifo + "'");
  reader.join();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(carried == expected_) << carried.size() << " bytes came through the FIFO";
  struct stat info;
  ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));

  run = Cod("decode '" + input_ + "' -o /dev/null --format bmp");
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(lstat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));

  Write("target.bmp", {1});
  ASSERT_EQ(chmod((dir_ + "/target.bmp").c_str(), 0600), 0);
  ASSERT_EQ(symlink("target.bmp", (dir_ + "/link.bmp").c_str()), 0);
  run = Cod("decode '" + input_ + "' -o '" + dir_ + "/link.bmp'");
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(lstat((dir_ + "/link.bmp").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_TRUE(Slurp(dir_ + "/target.bmp") == expected_);
  EXPECT_EQ(ModeOf(dir_ + "/target.bmp"), 0600u);

  ASSERT_EQ(symlink("nowhere.bmp", (dir_ + "/dangling.bmp").c_str()), 0);
  ASSERT_EQ(mkdir((dir_ + "/folder.bmp").c_str(), 0700), 0);
  for (const char* name : {"dangling.bmp", "folder.bmp"}) {
    run = Cod("decode '" + input_ + "' -o '" + dir_ + "/" + name + "'");
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_EQ(run.err.rfind("cod: " + dir_ + "/" + name + ": cannot write: ", 0), 0u) << run.err;
  }
  EXPECT_EQ(Leftovers("in.cod"), "dangling.bmp folder.bmp link.bmp pipe.bmp target.bmp ");
}

// Every write that fails is status 1 with one line: a full device, standard output on a full
// device or closed, a file-size limit; a regular file's temporary is gone.
TEST_F(ToolOutputTest, WriteErrorsAreStatus1) {
  const std::string decode = "decode '" + input_ + "' ";
  const struct {
    const char* why;
    std::string arguments, shell, output;
    std::string message;
  } cases[] = {
      {"a full device", decode + "-o /dev/full --format bmp", "", "", "cod: /dev/full: cannot write: "},
      {"standard output full", decode + "-o -", "", "/dev/full", "cod: -: cannot write to standard output: "},
      {"info to a full standard output", "info '" + input_ + "'", "", "/dev/full", "cod: standard output: cannot write: "},
      {"help to a full standard output", "--help", "", "/dev/full", "cod: standard output: cannot write: "},
      {"standard output closed", "info '" + input_ + "' --json", "", "&-", "cod: standard output: cannot write"},
      {"the file-size limit", decode + "-o '" + dir_ + "/out.bmp'", "ulimit -f 1; ", "", "cod: " + dir_ + "/out.bmp: cannot write: File too large"},
  };
  for (const auto& c : cases) {
    const Run run = Cod(c.arguments, c.shell, c.output);
    EXPECT_EQ(run.status, 1) << c.why << ": " << run.err;
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << c.why << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.why << ": " << run.err;
    EXPECT_EQ(Leftovers("in.cod"), "") << c.why;
  }
}

#ifdef STALL_FSYNC_PATH
// Stopped by SIGINT, SIGTERM or SIGHUP while the temporary exists (fsync waits there), the tool
// removes it and ends by that signal; the file it was replacing is untouched.
TEST_F(ToolOutputTest, StopSignalsRemoveTheTemporary) {
  for (const int stop : {SIGINT, SIGTERM, SIGHUP}) {
    Write("out.bmp", {'o', 'l', 'd'});
    const std::string command = "exec env LD_PRELOAD='" STALL_FSYNC_PATH "' ASAN_OPTIONS=verify_asan_link_order=0 '" +
                                std::string(COD_TOOL_PATH) + "' decode '" + input_ + "' -o '" + dir_ + "/out.bmp' 2>/dev/null";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Wait for the temporary: the tool then sits in fsync until the signal comes.
    bool seen = false;
    for (int poll = 0; poll < 100000 && !seen; ++poll) {
      seen = Leftovers("in.cod").find(".partial-") != std::string::npos;
      if (!seen) usleep(1000);
    }
    EXPECT_TRUE(seen) << "no temporary appeared";
    kill(child, stop);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == stop) << "signal " << stop << ", status " << status;
    EXPECT_EQ(Leftovers("in.cod"), "out.bmp ") << "signal " << stop;
    EXPECT_EQ(Slurp(dir_ + "/out.bmp"), "old") << "signal " << stop;
  }
}
#endif

}  // namespace
