// The file-system steps of image_io on POSIX systems: file identity, and the whole-or-nothing write
// through a temporary beside the output that an interrupt does not leave behind.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/image_io_backend.h"

namespace {

// The temporary being written, for the signal handler to remove. Set and cleared with the
// signals blocked on the writing thread, and published by a release store that the handler, on
// whichever thread, reads with acquire: it sees either no name or a whole one.
char pendingTemporary[PATH_MAX];
std::atomic<bool> havePendingTemporary{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads the flag");
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void RemoveTemporaryAndStop(int signal) {
  if (havePendingTemporary.load(std::memory_order_acquire)) unlink(pendingTemporary);
  // Then end as the signal ends a process by default, which the caller sees in the exit status.
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
}

// The handlers go in once, and only where the signal would end the process: an ignored signal
// (nohup) stays ignored. A file-size limit (ulimit -f) then fails the write instead of killing.
void CatchStopSignals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction old;
  if (sigaction(SIGXFSZ, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) signal(SIGXFSZ, SIG_IGN);
  for (int signal : kStopSignals) {
    struct sigaction old;
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = RemoveTemporaryAndStop;
    sigemptyset(&action.sa_mask);
    for (int other : kStopSignals) sigaddset(&action.sa_mask, other);
    sigaction(signal, &action, nullptr);
  }
}

// Blocks the stop signals for its lifetime.
class StopSignalsHeld {
 public:
  StopSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : kStopSignals) sigaddset(&held, signal);
    sigprocmask(SIG_BLOCK, &held, &saved_);
  }
  ~StopSignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

std::string ErrnoText() { return std::strerror(errno); }

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

// A FIFO, a device or a terminal: written as it is, since replacing it would destroy it.
bool WriteInPlace(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY);
  if (fd < 0) return Fail(error, "cannot open: " + ErrnoText());
  const bool written = WriteAll(fd, bytes);
  const std::string why = written ? "" : ErrnoText();
  if (close(fd) != 0 && written) return Fail(error, "cannot write: " + ErrnoText());
  if (!written) return Fail(error, "cannot write: " + why);
  return true;
}

// Six characters that differ from call to call and from process to process.
std::string UniqueSuffix() {
  static unsigned long long counter = 0;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long x = (unsigned long long)now.tv_nsec ^ (unsigned long long)now.tv_sec << 30 ^
                         (unsigned long long)getpid() << 40 ^ ++counter * 0x9E3779B97F4A7C15ull;
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (int k = 0; k < 6; ++k, x /= 36) suffix += kLetters[x % 36];
  return suffix;
}

// "<name>.partial-XXXXXX" beside target, with name cut (at a character boundary) so that the
// whole stays within the folder's longest file name.
std::string TemporaryNameFor(const std::string& target) {
  const size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  const long longest = pathconf(folder.c_str(), _PC_NAME_MAX);
  const size_t limit = size_t(longest > 0 ? longest : NAME_MAX);
  const std::string tail = ".partial-";
  const size_t room = limit > tail.size() + 6 ? limit - tail.size() - 6 : 0;
  if (name.size() > room) {
    size_t cut = room;
    while (cut > 0 && (uint8_t(name[cut]) & 0xC0) == 0x80) --cut;  // not inside a UTF-8 sequence
    name.resize(cut);
  }
  return (slash == std::string::npos ? "" : folder) + name + tail + UniqueSuffix();
}

}  // namespace

bool IsDeviceOrPipe(const std::string& path) {
  struct stat info;
  return path != "-" && stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (a == "-" || b == "-" || stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void UseBinaryMode(std::FILE*) {}

bool ReplaceFileWhole(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  struct stat existing;
  const bool exists = stat(path.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return Fail(error, "cannot write: Is a directory");
  if (exists && !S_ISREG(existing.st_mode)) return WriteInPlace(path, bytes, error);
  // A symbolic link stays a link: the file it names is replaced.
  std::string target = path;
  struct stat link;
  if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (!exists) return Fail(error, "cannot write: a symbolic link to nothing");
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return Fail(error, "cannot write: " + ErrnoText());
    target = resolved;
    std::free(resolved);
  }

  // A new file gets 0666 less the umask from open; an existing one keeps its mode and, where
  // allowed, its owner.
  CatchStopSignals();
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = TemporaryNameFor(target);
    const StopSignalsHeld held;
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, exists ? 0600 : 0666);
    if (fd >= 0 && temporary.size() < sizeof pendingTemporary) {
      std::memcpy(pendingTemporary, temporary.c_str(), temporary.size() + 1);
      havePendingTemporary.store(true, std::memory_order_release);
    }
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Fail(error, "cannot create: " + ErrnoText());
  if (exists) {
    if (existing.st_uid != geteuid() || existing.st_gid != getegid())
      (void)!fchown(fd, existing.st_uid, existing.st_gid);  // best effort: only root may give a file away
    fchmod(fd, existing.st_mode & 07777);
  }
  bool written = WriteAll(fd, bytes) && fsync(fd) == 0;
  std::string why = written ? "" : ErrnoText();
  if (close(fd) != 0 && written) {
    written = false;
    why = ErrnoText();
  }
  const StopSignalsHeld held;
  if (written && std::rename(temporary.c_str(), target.c_str()) != 0) {
    written = false;
    why = ErrnoText();
  }
  if (!written) unlink(temporary.c_str());
  havePendingTemporary.store(false, std::memory_order_release);
  if (!written) return Fail(error, "cannot write: " + why);
  return true;
}
