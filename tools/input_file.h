// A file read on demand for the picture readers: the first bytes for the signature, then only as
// much as the reader asks for, so a refusal costs what was read and no more.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Opens path ("-": standard input). False and error when it cannot be opened.
  bool Open(const std::string& path, std::string* error);

  // Makes the first n bytes available when the file has them and returns how many are (n, or the
  // file's length when shorter). The buffer grows only with bytes actually read, so a header that
  // claims much costs nothing until the data is there. May throw std::bad_alloc.
  size_t Fetch(uint64_t n);
  // Takes room at once for up to n bytes of a regular file, which a reader that will go on to its
  // end calls once it trusts the header, so that the buffer does not grow by steps. May throw.
  void Reserve(uint64_t n);

  // Hands `pieces` pieces of pieceBytes bytes from offset on to sink(index, bytes), taking what is
  // buffered from the buffer and reading the rest straight from the file through one piece's room,
  // so that a large picture's data is never held twice. False when the file ends first or sink
  // returns false. The buffer stops there: nothing is fetched after a Stream. May throw.
  template <typename Sink>
  bool Stream(uint64_t offset, size_t pieceBytes, size_t pieces, Sink sink) {
    std::vector<uint8_t> piece(pieceBytes);
    uint64_t pos = offset;
    for (size_t k = 0; k < pieces; ++k) {
      size_t filled = 0;
      while (filled < pieceBytes) {
        if (pos < bytes_.size()) {
          const size_t take = size_t(std::min<uint64_t>(pieceBytes - filled, bytes_.size() - pos));
          std::copy(bytes_.begin() + ptrdiff_t(pos), bytes_.begin() + ptrdiff_t(pos + take), piece.begin() + ptrdiff_t(filled));
          filled += take;
          pos += take;
          continue;
        }
        if (!SkipTo(pos)) return false;
        const size_t got = end_ || error_ ? 0 : std::fread(piece.data() + filled, 1, pieceBytes - filled, file_);
        if (got == 0) {
          (std::ferror(file_) ? error_ : end_) = true;
          return false;
        }
        filled += got;
        pos += got;
        streamed_ = pos;
      }
      if (!sink(k, piece.data())) return false;
    }
    return true;
  }
  const uint8_t* data() const { return bytes_.data(); }
  // Bytes read so far.
  size_t size() const { return bytes_.size(); }
  // True once the end of the file has been reached.
  bool atEnd() const { return end_; }
  // True when a read failed (as opposed to ending).
  bool readError() const { return error_; }
  // The length of a regular file, or 0 when the input is a pipe, a device or standard input.
  uint64_t knownSize() const { return knownSize_; }

 private:
  std::FILE* file_ = nullptr;
  bool ownsFile_ = false;
  bool end_ = false, error_ = false;
  // Moves the file to pos (at or beyond the buffer's end) for Stream, reading past a gap.
  bool SkipTo(uint64_t pos);

  uint64_t knownSize_ = 0;
  uint64_t streamed_ = 0;  // the file's position once Stream has read from it, else 0
  std::vector<uint8_t> bytes_;
};
