// The COD header parser: version gate, image header, band tables, plane sections, derived sizes.
// It is the only code that reads a COD header; the decoder, `cod info`, the module and the fuzzers use it.
#include <cstring>

#include "codec/codec.h"
#include "codec/header_layout.h"

namespace quorvane {

namespace {

using namespace header_layout;

// Little-endian field reader that refuses to step past the end of the file.
struct FieldReader {
  const uint8_t* file;
  uint32_t size;
  uint64_t pos;
  bool overrun = false;

  bool Has(uint64_t bytes) const { return pos + bytes <= size; }
  void Seek(uint64_t at) { pos = at; }
  uint16_t U16() {
    if (!Has(2)) { overrun = true; pos += 2; return 0; }
    uint16_t value = uint16_t(file[pos] | (file[pos + 1] << 8));
    pos += 2;
    return value;
  }
  int16_t I16() { return int16_t(U16()); }
  uint32_t U32() {
    uint32_t lowHalf = U16();
    uint32_t highHalf = U16();
    return lowHalf | (highHalf << 16);
  }
};

void ComputeDerivedSizes(ImageHeader* h) {
  const int32_t s = 1 << h->levels;
  h->paddedWidth = h->width + (s - h->width % s) % s;
  h->paddedHeight = h->height + (s - h->height % s) % s;
  h->planeSamples = int64_t(h->paddedWidth) * h->paddedHeight;
  h->bitsPerPixel = h->colourType == kColourTypeColour ? 24 : 8;
  const int64_t rowBytes = int64_t(h->bitsPerPixel) * h->width / 8;
  h->rowPad = uint16_t((4 - rowBytes % 4) % 4);
  h->bitsSize = (rowBytes + h->rowPad) * h->height;
  h->rowPad8 = uint16_t((4 - h->width % 4) % 4);
  h->bitsSize8 = int64_t(h->width + h->rowPad8) * h->height;
}

}  // namespace

const char* ParseImageHeader(const uint8_t* file, uint32_t fileSize, ImageHeader* h) {
  HeaderFault fault;
  return CheckImageHeader(file, fileSize, h, &fault);
}

const char* CheckImageHeader(const uint8_t* file, uint32_t fileSize, ImageHeader* h, HeaderFault* fault) {
  std::memset(h, 0, sizeof *h);
  *fault = HeaderFault::kNone;
  const auto refuse = [fault](HeaderFault kind, const char* reason) {
    *fault = kind;
    return reason;
  };
  if (fileSize < uint32_t(kTagBytes)) return refuse(HeaderFault::kTruncated, "file too short for a COD version tag");
  if (std::memcmp(file, kTag, 3) != 0) return refuse(HeaderFault::kNotCod, "not a COD file (no ZYN signature)");
  std::memcpy(h->versionTag, file, kTagBytes);
  // Only major version 2, minor 3 to 5, is known; 2.0 to 2.2 and anything later than 2.5 are refused.
  h->minorVersion = MinorVersionOf(file);
  if (h->minorVersion == 0)
    return refuse(HeaderFault::kUnsupported, "unsupported COD version (only 2.3, 2.4 and 2.5 decode)");
  if (file[kCodingMarkAt] != 'Z')
    return refuse(HeaderFault::kUnsupported, "coding mark is not Z: the planes carry no coded coefficients");
  const bool shortOffsets = OffsetBytes(h->minorVersion) == 2;

  FieldReader in{file, fileSize, kUncodedLevelsAt};
  int16_t uncoded[3];
  for (int16_t& u : uncoded) u = in.I16();
  in.Seek(kHeaderLengthAt);
  h->headerLength = in.U16();
  in.Seek(kWidthAt);
  h->width = in.I16();
  in.Seek(kHeightAt);
  h->height = in.I16();
  in.Seek(kNextPlaneOffsetsAt);
  for (PlaneHeader& plane : h->planes)
    plane.nextPlaneOffset = int32_t(shortOffsets ? in.U16() : in.U32());
  in.Seek(ColourTypeAt(h->minorVersion));
  h->colourType = in.U16();
  in.Seek(LevelsAt(h->minorVersion));
  h->levels = in.U16();
  if (in.overrun) return refuse(HeaderFault::kTruncated, "header runs past the end of the file");
  if (h->colourType != kColourTypeGrey && h->colourType != kColourTypeColour)
    return refuse(HeaderFault::kBadHeader, "colour type is neither grey (61) nor colour (62)");
  if (h->levels > kMaxLevels) return refuse(HeaderFault::kBadHeader, "more than 10 decomposition levels");
  if (h->width < 1 || h->height < 1) return refuse(HeaderFault::kBadHeader, "width or height below 1");
  h->sizeKnown = true;

  const int bands = BandCount(h->levels);
  in.Seek(BandTableAt(h->minorVersion));
  for (int b = 0; b < bands; ++b) {
    for (PlaneHeader& plane : h->planes) {
      plane.bandMax[b] = in.I16();
      plane.bandMin[b] = in.I16();
    }
  }
  in.Seek(RestartOffsetsAt(h->minorVersion, h->levels));
  for (PlaneHeader& plane : h->planes)
    plane.restartOffset = int32_t(shortOffsets ? in.U16() : in.U32());
  in.Seek(LevelOffsetsAt(h->minorVersion, h->levels));
  for (PlaneHeader& plane : h->planes) plane.levelOffset = in.I16();
  in.Seek(BandLevelsAt(h->minorVersion, h->levels));
  for (int b = 0; b < bands; ++b)
    for (PlaneHeader& plane : h->planes) plane.bandLevels[b] = in.I16();
  in.Seek(ExtraLengthAt(h->minorVersion, h->levels));
  if (h->minorVersion == 5) {
    h->extraLength = in.U16();
    in.pos += h->extraLength;
  }
  if (in.overrun || in.pos > fileSize) return refuse(HeaderFault::kTruncated, "header runs past the end of the file");
  for (int p = 0; p < 3; ++p) h->planes[p].uncodedLevels = uncoded[p];

  ComputeDerivedSizes(h);
  if (h->levels > 0 && ((h->paddedWidth >> h->levels) < 2 || (h->paddedHeight >> h->levels) < 2))
    return refuse(HeaderFault::kBadHeader, "image too small for its number of levels");

  // Plane sections that the decode reads, each with its size byte and alphabet inside the file.
  h->fieldsComplete = true;
  uint64_t section = h->headerLength ? kHeaderLengthBase + h->headerLength : in.pos;
  for (int p = 0; p < h->planeCount(); ++p) {
    const PlaneHeader& plane = h->planes[p];
    if (plane.uncodedLevels < 0 || plane.uncodedLevels > h->levels)
      return refuse(HeaderFault::kBadHeader, "uncoded levels of a plane outside 0 to levels");
    if (p > 0) section = uint32_t(h->planes[p - 1].nextPlaneOffset);
    if (section >= fileSize) return refuse(HeaderFault::kTruncated, "plane section starts outside the file");
    h->sectionOffset[p] = uint32_t(section);
    h->alphabetSize[p] = file[section];
    if (section + 1 + h->alphabetSize[p] > fileSize)
      return refuse(HeaderFault::kTruncated, "plane alphabet runs past the end of the file");
    h->sectionsPresent = p + 1;
    // A restart stream may begin at the very end: its bits are then the zero bytes after the file.
    if (plane.restartOffset > 0 && uint32_t(plane.restartOffset) > fileSize)
      return refuse(HeaderFault::kTruncated, "restart offset outside the file");
  }
  return nullptr;
}

}  // namespace quorvane
