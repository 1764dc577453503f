// InputFile: buffered reading on demand, sized by what the file holds rather than what it claims.
#include "tools/input_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/image_io_backend.h"

InputFile::~InputFile() {
  if (ownsFile_) std::fclose(file_);
}

bool InputFile::Open(const std::string& path, std::string* error) {
  if (path == "-") {
    UseBinaryMode(stdin);
    file_ = stdin;
  } else {
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) return Fail(error, std::string("cannot open: ") + std::strerror(errno));
    ownsFile_ = true;
  }
#ifdef _WIN32
  const int descriptor = _fileno(file_);
#else
  const int descriptor = fileno(file_);
#endif
  struct stat info;
  if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) knownSize_ = uint64_t(info.st_size);
  return true;
}

void InputFile::Reserve(uint64_t n) {
  const uint64_t room = std::min(n, knownSize_);
  if (room > bytes_.capacity() && room <= SIZE_MAX) bytes_.reserve(size_t(room));
}

size_t InputFile::Fetch(uint64_t n) {
  // A regular file's length bounds what can arrive: its buffer grows by doubling, up to that length.
  if (knownSize_ && n > bytes_.capacity()) Reserve(std::max<uint64_t>(n, 2 * uint64_t(bytes_.capacity())));
  while (!end_ && !error_ && bytes_.size() < n) {
    const size_t have = bytes_.size();
    // Reads grow the buffer in steps of at most 1 MiB (never beyond what was asked, nor beyond a
    // regular file's length), so a short file costs no more than its length.
    size_t step = size_t(std::min<uint64_t>(n - have, std::max<size_t>(size_t(1) << 16, std::min<size_t>(have, size_t(1) << 20))));
    if (knownSize_ && have < knownSize_) step = size_t(std::min<uint64_t>(step, knownSize_ - have));
    if (knownSize_ && have >= knownSize_) {
      // At the file's length: a small read finds the end without growing the buffer.
      uint8_t probe[4096];
      const size_t got = std::fread(probe, 1, size_t(std::min<uint64_t>(sizeof probe, n - have)), file_);
      bytes_.insert(bytes_.end(), probe, probe + got);
      if (got == 0) (std::ferror(file_) ? error_ : end_) = true;
      continue;
    }
    bytes_.resize(have + step);
    const size_t got = std::fread(bytes_.data() + have, 1, step, file_);
    bytes_.resize(have + got);
    if (got < step) (std::ferror(file_) ? error_ : end_) = true;
  }
  return size_t(std::min<uint64_t>(n, bytes_.size()));
}

bool InputFile::SkipTo(uint64_t pos) {
  uint64_t at = streamed_ ? streamed_ : bytes_.size();
  uint8_t gap[4096];
  while (at < pos) {
    const size_t got = std::fread(gap, 1, size_t(std::min<uint64_t>(sizeof gap, pos - at)), file_);
    if (got == 0) {
      (std::ferror(file_) ? error_ : end_) = true;
      return false;
    }
    at += got;
  }
  streamed_ = at;
  return true;
}
