// The file-system steps of image_io on POSIX systems.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/image_io_backend.h"

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (a == "-" || b == "-" || stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void UseBinaryMode(std::FILE*) {}

bool ReplaceFileWhole(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  std::string temporary = path + ".partial-XXXXXX";
  const int fd = mkstemp(&temporary[0]);
  if (fd < 0) return Fail(error, std::string("cannot create: ") + std::strerror(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  const bool written = done == bytes.size() && fsync(fd) == 0;
  close(fd);
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    unlink(temporary.c_str());
    return Fail(error, "cannot write: " + why);
  }
  chmod(path.c_str(), 0644);
  return true;
}
