// Header parsing: version gate, field layout of each version, sections, derived sizes, refusals.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/codec.h"
#include "tests/support/cod_builder.h"

using namespace quorvane;

namespace {

const char* Parse(const std::vector<uint8_t>& file, ImageHeader* header) {
  return ParseImageHeader(file.data(), uint32_t(file.size()), header);
}

TEST(Header, VersionGate) {
  const struct { const char* tag; bool accepted; } cases[] = {
      {"ZYN2.5aZ", true}, {"ZYN2.4aZ", true}, {"ZYN2.3aZ", true}, {"ZYN2_3xZ", true},  // separator, revision ignored
      {"ZYN2.6aZ", false}, {"ZYN3.0aZ", false}, {"ZYN2.2aZ", false}, {"ZYN1.5aZ", false},
      {"ZYM2.5aZ", false}, {"ZYN2.5aY", false},  // signature; coding mark must be Z
  };
  for (const auto& c : cases) {
    CodSpec spec;
    spec.minor = c.tag[5] >= '3' && c.tag[5] <= '5' ? c.tag[5] - '0' : 5;
    std::vector<uint8_t> file = BuildCod(spec);
    std::memcpy(file.data(), c.tag, 8);
    ImageHeader header;
    EXPECT_EQ(Parse(file, &header) == nullptr, c.accepted) << c.tag;
  }
}

// Version 2.3 keeps 16-bit offsets (colour type at 28, levels at 30); 2.4 and 2.5 32-bit ones
// (colour type at 34); 2.5 adds the extra block.
TEST(Header, FieldLayoutOfEachVersion) {
  for (int minor : {3, 4, 5}) {
    CodSpec spec;
    spec.minor = minor;
    spec.colourType = 62;
    spec.width = 100;
    spec.height = 37;
    spec.levels = 3;
    if (minor == 5) spec.extra = {1, 2, 3, 4, 5};
    for (int p = 0; p < 3; ++p) {
      spec.planes[p].alphabet = {int(p), 5};
      spec.planes[p].levelOffset = int16_t(100 + p);
      spec.planes[p].uncodedLevels = int16_t(p);
    }
    const std::vector<uint8_t> file = BuildCod(spec);
    EXPECT_EQ(file[minor == 3 ? 28 : 34], 62) << minor;
    EXPECT_EQ(file[minor == 3 ? 30 : 36], 3) << minor;
    ImageHeader h;
    ASSERT_EQ(Parse(file, &h), nullptr) << minor;
    EXPECT_EQ(h.minorVersion, minor);
    EXPECT_EQ(h.width, 100);
    EXPECT_EQ(h.height, 37);
    EXPECT_EQ(h.paddedWidth, 104);
    EXPECT_EQ(h.paddedHeight, 40);
    EXPECT_EQ(h.extraLength, minor == 5 ? 5u : 0u);
    const size_t fields = minor == 3 ? 32 + 12 * 10 + 6 + 6 + 6 * 10 : 38 + 12 * 10 + 12 + 6 + 6 * 10 + (minor == 5 ? 2 + 5 : 0);
    EXPECT_EQ(h.sectionOffset[0], fields) << minor;
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(h.planes[p].levelOffset, 100 + p);
      EXPECT_EQ(h.planes[p].uncodedLevels, p);
      EXPECT_EQ(h.alphabetSize[p], 2);
      EXPECT_EQ(file[h.sectionOffset[p] + 1], 128 + p);
    }
  }
}

TEST(Header, HeaderLengthPointsPastUnreadFields) {
  CodSpec spec;
  spec.levels = 0;
  spec.extra = {9, 9};
  spec.planes[0].alphabet = {7};
  spec.planes[0].symbols = {0, 0, 0};
  ImageHeader plain;
  const std::vector<uint8_t> base = BuildCod(spec);
  ASSERT_EQ(Parse(base, &plain), nullptr);
  spec.gap = {0xAB, 0xCD, 0xEF};
  spec.headerLength = uint16_t(plain.sectionOffset[0] + 3 - 8);
  const std::vector<uint8_t> withGap = BuildCod(spec);
  ImageHeader h;
  ASSERT_EQ(Parse(withGap, &h), nullptr);
  EXPECT_EQ(h.sectionOffset[0], plain.sectionOffset[0] + 3);
  EXPECT_EQ(h.alphabetSize[0], 1);
}

TEST(Header, DerivedRowSizes) {
  const struct { int16_t width; uint16_t colourType; int levels; int padded, rowPad, rowPad8; } cases[] = {
      {100, 61, 3, 104, 0, 0}, {96, 61, 3, 96, 0, 0}, {101, 62, 0, 101, 1, 3}, {101, 61, 0, 101, 3, 3},
      {5, 62, 0, 5, 1, 3}, {4, 62, 1, 4, 0, 0},
  };
  for (const auto& c : cases) {
    CodSpec spec;
    spec.width = c.width;
    spec.height = 32;
    spec.colourType = c.colourType;
    spec.levels = uint16_t(c.levels);
    ImageHeader h;
    ASSERT_EQ(Parse(BuildCod(spec), &h), nullptr) << c.width;
    EXPECT_EQ(h.paddedWidth, c.padded) << c.width;
    EXPECT_EQ(h.rowPad, c.rowPad) << c.width;
    EXPECT_EQ(h.rowPad8, c.rowPad8) << c.width;
    const int rowBytes = c.width * (c.colourType == 62 ? 3 : 1);
    EXPECT_EQ(h.bitsSize, int64_t(rowBytes + c.rowPad) * 32);
  }
}

// Must-fail headers, one reason per row: a change to the file description before building, or to the bytes after.
TEST(Header, RefusesWhatCannotBeDecoded) {
  struct Case {
    const char* why;
    void (*changeSpec)(CodSpec&);
    void (*changeFile)(const ImageHeader&, std::vector<uint8_t>&);
  };
  const auto none = [](CodSpec&) {};
  const auto asBuilt = [](const ImageHeader&, std::vector<uint8_t>&) {};
  const Case cases[] = {
      {"colour type 63", none, [](const ImageHeader&, std::vector<uint8_t>& f) { f[34] = 63; }},
      {"colour type 0", [](CodSpec& s) { s.colourType = 0; }, asBuilt},
      {"levels 11", none, [](const ImageHeader&, std::vector<uint8_t>& f) { f[36] = 11; }},
      {"width 0", [](CodSpec& s) { s.width = 0; }, asBuilt},
      {"negative height", [](CodSpec& s) { s.height = -16; }, asBuilt},
      {"uncoded levels -1", [](CodSpec& s) { s.planes[0].uncodedLevels = -1; }, asBuilt},
      {"uncoded levels above levels", [](CodSpec& s) { s.planes[0].uncodedLevels = 2; }, asBuilt},
      {"q uncoded levels above levels", [](CodSpec& s) { s.colourType = 62; s.planes[2].uncodedLevels = 2; }, asBuilt},
      {"truncated header", none, [](const ImageHeader&, std::vector<uint8_t>& f) { f.resize(40); }},
      {"truncated extra block", [](CodSpec& s) { s.extra.assign(5, 0); },
       [](const ImageHeader& h, std::vector<uint8_t>& f) { f.resize(h.sectionOffset[0] - 2); }},
      {"section past the end", none, [](const ImageHeader&, std::vector<uint8_t>& f) { f[14] = 0xFF; f[15] = 0x0F; }},
      {"alphabet past the end", none, [](const ImageHeader& h, std::vector<uint8_t>& f) { f[h.sectionOffset[0]] = 200; }},
      {"next plane offset outside", [](CodSpec& s) { s.colourType = 62; },
       [](const ImageHeader&, std::vector<uint8_t>& f) { f[24] = 0x10; }},
      {"restart offset outside", none,
       [](const ImageHeader&, std::vector<uint8_t>& f) {
         CodSpec s;
         f[RestartOffsetField(s) + 1] = 0x7F;
       }},
      {"too small for its levels", [](CodSpec& s) { s.width = 8; s.levels = 3; }, asBuilt},
      {"one row with one level", [](CodSpec& s) { s.height = 1; }, asBuilt},
  };
  for (const Case& c : cases) {
    CodSpec spec;
    spec.width = 8;
    spec.height = 8;
    spec.levels = 1;
    c.changeSpec(spec);
    std::vector<uint8_t> file = BuildCod(spec);
    ImageHeader built;
    (void)Parse(file, &built);
    c.changeFile(built, file);
    ImageHeader h;
    EXPECT_NE(Parse(file, &h), nullptr) << c.why;
  }
}

// A grey image's i and q fields are not decoded, so they are not checked either.
TEST(Header, GreyImageIgnoresChromaPlaneFields) {
  CodSpec spec;
  spec.planes[1].uncodedLevels = 9;
  spec.planes[2].uncodedLevels = -4;
  std::vector<uint8_t> file = BuildCod(spec);
  file[22] = file[23] = file[24] = file[25] = 0xFF;  // nextPlaneOffset of y: leads nowhere
  ImageHeader h;
  EXPECT_EQ(Parse(file, &h), nullptr);
}

}  // namespace
