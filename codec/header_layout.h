// Where each field of a COD header lies: the one description of the layout, used by the parser,
// the encoder's file writer, the module's pre-read and `cod info`. All fields are little-endian.
//
//   offset  field
//   0       version tag, 8 bytes: "ZYN2.", the minor version digit '3' to '5', 'a', the coding mark 'Z'
//   8       uncoded levels of planes y, i, q: 3 x int16
//   14      header length: uint16 (0: the plane sections follow the header directly)
//   16      width, height: int16 each
//   20      reserved: uint16
//   22      next-plane offsets of y, i, q: 3 x uint16 in version 2.3, 3 x uint32 later
//   then    colour type (61 grey, 62 colour): uint16; levels: uint16
//   then    band table: for each band (3 x levels + 1), for each plane: maximum, minimum (int16)
//   then    restart offsets of y, i, q (uint16 in 2.3, uint32 later; 0: none)
//   then    level offsets of y, i, q: int16
//   then    band levels: for each band, for each plane: int16
//   then    2.5 only: extra length (uint16) and that many bytes
// The plane sections follow: y at 8 + header length (or right after the header when that is 0),
// i and q at the next-plane offsets of the plane before; each starts with its alphabet size byte.
#pragma once

#include <cstdint>

namespace quorvane {

namespace header_layout {

constexpr int kTagBytes = 8;
constexpr char kTag[kTagBytes] = {'Z', 'Y', 'N', '2', '.', '5', 'a', 'Z'};  // the newest version's tag
constexpr int kMajorDigitAt = 3;
constexpr int kMinorDigitAt = 5;
constexpr int kCodingMarkAt = 7;

constexpr uint32_t kUncodedLevelsAt = 8;
constexpr uint32_t kHeaderLengthAt = 14;
constexpr uint32_t kWidthAt = 16;
constexpr uint32_t kHeightAt = 18;
constexpr uint32_t kReservedAt = 20;
constexpr uint32_t kNextPlaneOffsetsAt = 22;
// The header length counts the bytes after the version tag.
constexpr uint32_t kHeaderLengthBase = kTagBytes;

// Version 2.3 stores file offsets in 16 bits, later versions in 32.
constexpr uint32_t OffsetBytes(int minorVersion) { return minorVersion == 3 ? 2u : 4u; }
constexpr uint32_t ColourTypeAt(int minorVersion) { return kNextPlaneOffsetsAt + 3 * OffsetBytes(minorVersion); }
constexpr uint32_t LevelsAt(int minorVersion) { return ColourTypeAt(minorVersion) + 2; }
constexpr uint32_t BandTableAt(int minorVersion) { return LevelsAt(minorVersion) + 2; }
constexpr int BandCount(int levels) { return 3 * levels + 1; }
constexpr uint32_t RestartOffsetsAt(int minorVersion, int levels) {
  return BandTableAt(minorVersion) + uint32_t(BandCount(levels)) * 3 * 4;
}
constexpr uint32_t LevelOffsetsAt(int minorVersion, int levels) {
  return RestartOffsetsAt(minorVersion, levels) + 3 * OffsetBytes(minorVersion);
}
constexpr uint32_t BandLevelsAt(int minorVersion, int levels) { return LevelOffsetsAt(minorVersion, levels) + 3 * 2; }
// Version 2.5's extra block length, or the end of the header for earlier versions.
constexpr uint32_t ExtraLengthAt(int minorVersion, int levels) {
  return BandLevelsAt(minorVersion, levels) + uint32_t(BandCount(levels)) * 3 * 2;
}
// Bytes of a header without the extra block's contents.
constexpr uint32_t HeaderBytes(int minorVersion, int levels) {
  return ExtraLengthAt(minorVersion, levels) + (minorVersion == 5 ? 2u : 0u);
}

// The minor version a tag names ('3' to '5'), or 0 when it is not a COD tag of major version 2.
inline int MinorVersionOf(const uint8_t* tag) {
  if (tag[0] != 'Z' || tag[1] != 'Y' || tag[2] != 'N' || tag[kMajorDigitAt] != '2') return 0;
  const int minor = tag[kMinorDigitAt];
  return minor >= '3' && minor <= '5' ? minor - '0' : 0;
}

inline uint16_t ReadU16(const uint8_t* at) { return uint16_t(at[0] | (at[1] << 8)); }
inline uint32_t ReadU32(const uint8_t* at) { return ReadU16(at) | (uint32_t(ReadU16(at + 2)) << 16); }

}  // namespace header_layout

}  // namespace quorvane
