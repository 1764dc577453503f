// SHA-256 (FIPS 180-4), for the checksums of a migration's manifest and the digests of WARC records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace archive {

class Sha256 {
 public:
  Sha256();
  void Update(const uint8_t* data, size_t length);
  // The digest of everything given; the object is then spent.
  std::array<uint8_t, 32> Finish();

 private:
  void Block(const uint8_t* block);
  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> buffer_{};
  size_t buffered_ = 0;
  uint64_t length_ = 0;
};

// Lower-case hexadecimal of the digest of data.
std::string Sha256Hex(const uint8_t* data, size_t length);
std::string Hex(const uint8_t* data, size_t length);
// RFC 4648 base 32 (upper case, with padding), the form WARC digests are usually written in.
std::string Base32(const uint8_t* data, size_t length);

}  // namespace archive
