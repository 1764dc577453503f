#include "archive/manifest_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "archive/files.h"

namespace archive {
namespace {

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += size_t(wrote);
  }
  return true;
}

// The entry's key: a source, or for a WARC's record its source and record id.
std::string KeyOf(const ManifestEntry& entry) { return entry.source + '\n' + entry.recordId.value_or(""); }

}  // namespace

ManifestFile::~ManifestFile() {
  if (fd_ >= 0) close(fd_);
}

bool ManifestFile::Open(const std::string& path, bool readOnly, std::string* error) {
  path_ = path;
  if (readOnly) {
    std::vector<uint8_t> bytes;
    if (Exists(path) && !ReadFile(path, &bytes, error)) return false;
    Load(bytes);
    return true;
  }
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    *error = std::strerror(errno);
    return false;
  }
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    *error = errno == EWOULDBLOCK ? "another migration is using this manifest" : std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> bytes;
  if (!ReadFile(path, &bytes, error)) return false;
  Load(bytes);
  // What was read, without a line cut by a stop, before anything is appended.
  return Finish(error);
}

void ManifestFile::Load(const std::vector<uint8_t>& bytes) {
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    ManifestEntry entry;
    if (ParseManifestLine(std::string(bytes.begin() + long(start), bytes.begin() + long(i)), &entry))
      entries_[KeyOf(entry)] = entry;
    start = i + 1;
  }
  earlier_ = entries_;
}

const ManifestEntry* ManifestFile::Earlier(const std::string& source) const {
  const auto found = earlier_.find(source + '\n');
  return found == earlier_.end() ? nullptr : &found->second;
}

bool ManifestFile::Append(const ManifestEntry& entry, std::string* error) {
  const std::lock_guard<std::mutex> hold(mutex_);
  entries_[KeyOf(entry)] = entry;
  if (!WriteAll(fd_, ManifestLine(entry) + "\n")) {
    *error = std::strerror(errno);
    return false;
  }
  return true;
}

bool ManifestFile::Finish(std::string* error) {
  const std::lock_guard<std::mutex> hold(mutex_);
  std::string text;
  for (const auto& [key, entry] : entries_) text += ManifestLine(entry) + "\n";
  const std::string temporary = path_ + ".new";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  bool ok = WriteAll(fd, text) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temporary.c_str(), path_.c_str()) != 0) {
    *error = std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  // Appends go on into the new file, still under the lock (taken on the old one's descriptor, so
  // take it again on the new one).
  const int renamed = open(path_.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  if (renamed < 0 || flock(renamed, LOCK_EX | LOCK_NB) != 0) {
    *error = std::strerror(errno);
    if (renamed >= 0) close(renamed);
    return false;
  }
  close(fd_);
  fd_ = renamed;
  return true;
}

}  // namespace archive
