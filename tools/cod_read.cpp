// ReadCodFile: ReadWholeFile with the COD version tag as its signature.
#include "tools/cod_read.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codec/codec.h"
#include "tools/image_io.h"
#include "tools/input_file.h"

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

// Sizes and offsets are 32-bit, with room for the trailer.
constexpr uint64_t kLargestCodFile = 0xFFFFFFFFu - kFileTrailerBytes;

bool ReadCodFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  ReadLimits limits;
  limits.signatureBytes = kTagBytes;
  limits.accept = AcceptTag;
  limits.maxBytes = kLargestCodFile;
  return ReadWholeFile(path, bytes, error, limits);
}

bool ReadCodFileAsNeeded(const std::string& path, uint64_t first,
                         const std::function<bool(const uint8_t* data, size_t size, bool whole)>& enough,
                         std::string* error) {
  try {
    InputFile in;
    if (!in.Open(path, error)) return false;
    const size_t start = in.Fetch(kTagBytes);
    if (const char* refusal = AcceptTag(in.data(), start)) {
      *error = refusal;
      return false;
    }
    for (uint64_t want = std::max<uint64_t>(first, kTagBytes);; want *= 2) {
      // One byte beyond the largest file tells it from a longer one.
      const size_t have = in.Fetch(std::min(want, kLargestCodFile + 1));
      if (in.readError()) {
        *error = "read error";
        return false;
      }
      if (have > kLargestCodFile) {
        *error = "file too large";
        return false;
      }
      const bool whole = in.atEnd() || have < want;
      if (enough(in.data(), have, whole) || whole) return true;
    }
  } catch (const std::bad_alloc&) {
    *error = "not enough memory to read the file";
    return false;
  }
}
