#include "archive/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archive/conversion.h"
#include "archive/sha256.h"

namespace archive {
namespace {

bool EndsWithCod(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) c = char(std::tolower(uint8_t(c)));
  return tail == ".cod";
}

bool StartsAsCod(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t head[8];
  const ssize_t got = read(fd, head, sizeof head);
  close(fd);
  return got == 8 && LooksLikeCod(head, 8);
}

bool Walk(const std::string& folder, std::vector<std::string>* sources, std::string* error) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    *error = folder + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    struct stat link, target;
    if (lstat(path.c_str(), &link) != 0 || stat(path.c_str(), &target) != 0) continue;  // gone, or a broken link
    if (S_ISDIR(target.st_mode)) {
      if (!S_ISLNK(link.st_mode) && !Walk(path, sources, error)) return false;
    } else if (S_ISREG(target.st_mode) && (EndsWithCod(name) || StartsAsCod(path))) {
      sources->push_back(path);
    }
  }
  return true;
}

}  // namespace

bool FindSources(const std::string& folder, std::vector<std::string>* sources, std::string* error) {
  std::string root = folder;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  const size_t first = sources->size();
  if (!Walk(root, sources, error)) return false;
  std::sort(sources->begin() + long(first), sources->end());
  return true;
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

namespace {

// Reads a file in blocks, each to take(block, length); false with error when it cannot be read.
template <typename Take>
bool ReadBlocks(const std::string& path, std::string* error, const Take& take) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  uint8_t block[1 << 16];
  for (;;) {
    const ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = std::strerror(errno);
      close(fd);
      return false;
    }
    if (got == 0) break;
    take(block, size_t(got));
  }
  close(fd);
  return true;
}

}  // namespace

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  bytes->clear();
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && info.st_size > 0) bytes->reserve(size_t(info.st_size));
  return ReadBlocks(path, error, [&](const uint8_t* block, size_t length) {
    bytes->insert(bytes->end(), block, block + length);
  });
}

bool HashFile(const std::string& path, std::string* sha256) {
  Sha256 hash;
  std::string error;
  if (!ReadBlocks(path, &error, [&](const uint8_t* block, size_t length) { hash.Update(block, length); }))
    return false;
  const auto digest = hash.Finish();
  *sha256 = Hex(digest.data(), digest.size());
  return true;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// The process's umask, read once (reading it means setting it: done before any thread starts, by
// the first call, which the migration makes before it starts its workers).
mode_t CreationMask() {
  static const mode_t mask = [] {
    const mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return mask;
}

}  // namespace

bool MakeFolders(const std::string& folder, std::string* error) {
  if (folder.empty() || IsFolder(folder)) return true;
  if (!MakeFolders(FolderOf(folder), error)) return false;
  if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    *error = folder + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void PrepareForWriting() { CreationMask(); }

bool WriteNewFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  if (!MakeFolders(FolderOf(path), error)) return false;
  const std::string folder = FolderOf(path);
  std::string temporary = (folder.empty() ? "" : folder + "/") + ".migrate-XXXXXX";
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  temporary = name.data();
  fchmod(fd, 0644 & ~CreationMask());
  size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    ok = wrote > 0;
    if (ok) done += size_t(wrote);
  }
  ok = ok && fsync(fd) == 0;
  const int written = errno;
  ok = close(fd) == 0 && ok;
  if (!ok) {
    *error = std::strerror(written ? written : errno);
    unlink(temporary.c_str());
    return false;
  }
  // link() refuses an existing name, where rename() would replace it.
  if (link(temporary.c_str(), path.c_str()) != 0) {
    *error = errno == EEXIST ? "exists" : std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  unlink(temporary.c_str());
  return true;
}

}  // namespace archive
