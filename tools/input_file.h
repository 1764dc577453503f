// A file read on demand for the picture readers: the first bytes for the signature, then only as
// much as the reader asks for, so a refusal costs what was read and no more.
#pragma once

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
  // Reads as far as the end of the file.
  size_t FetchAll() { return Fetch(UINT64_MAX); }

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
  uint64_t knownSize_ = 0;
  std::vector<uint8_t> bytes_;
};
