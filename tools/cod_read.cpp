// ReadCodFile: ReadWholeFile with the COD version tag as its signature.
#include "tools/cod_read.h"

#include <cstring>

#include "codec/codec.h"
#include "tools/image_io.h"

using namespace quorvane;

namespace {

// The header parser judges the tag from its 8 bytes alone; what it says past them (that the header
// runs on beyond those bytes) only the whole file can settle.
constexpr size_t kTagBytes = 8;
constexpr char kRunsPast[] = "header runs past the end of the file";

const char* AcceptTag(const uint8_t* start, size_t length) {
  if (length < kTagBytes) return nullptr;  // too short: the whole parse says so
  ImageHeader header;
  const char* refusal = ParseImageHeader(start, uint32_t(kTagBytes), &header);
  return refusal && std::strcmp(refusal, kRunsPast) != 0 ? refusal : nullptr;
}

}  // namespace

bool ReadCodFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  ReadLimits limits;
  limits.signatureBytes = kTagBytes;
  limits.accept = AcceptTag;
  limits.maxBytes = 0xFFFFFFFFu - kFileTrailerBytes;  // sizes and offsets are 32-bit, with room for the trailer
  return ReadWholeFile(path, bytes, error, limits);
}
