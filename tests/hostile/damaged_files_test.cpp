// Damaged files: valid files cut at every length, with every single bit flipped, random bytes, and
// every header field at its extremes. None may crash, hang or leave a block; failures say why.
#include <random>

#include <ostream>

#include "tests/hostile/hostile_decode.h"
#include "tests/hostile/hostile_files.h"

namespace {

class DamagedFileTest : public testing::TestWithParam<BaseFile> {};

TEST_P(DamagedFileTest, BaseFileDecodes) {
  const Outcome outcome = DecodeHostile(BaseBytes(GetParam()));
  EXPECT_EQ(outcome.result, 0) << outcome.reason;
}

// A cut file decodes from the zeros behind it or is refused; the cut header fields are refused.
TEST_P(DamagedFileTest, TruncatedAtEveryLength) {
  const std::vector<uint8_t> file = BaseBytes(GetParam());
  const DecodeOptions options[] = {{0, 0, 0}, {1, 1, 1}, {1, 0, 0}};
  for (size_t length = 0; length < file.size(); ++length) {
    const std::vector<uint8_t> cut(file.begin(), file.begin() + std::ptrdiff_t(length));
    const Outcome outcome = DecodeHostile(cut, options[length % 3]);
    if (length < 8) EXPECT_EQ(outcome.reason, "file too short for a COD version tag") << length;
    if (HasFailure()) FAIL() << "cut at " << length;
  }
}

TEST_P(DamagedFileTest, EverySingleBitFlipped) {
  const std::vector<uint8_t> file = BaseBytes(GetParam());
  const DecodeOptions options[] = {{0, 0, 0}, {1, 1, 1}, {0, 1, 1}, {1, 0, 0}};
  for (size_t bit = 0; bit < 8 * file.size(); ++bit) {
    std::vector<uint8_t> flipped = file;
    flipped[bit / 8] ^= uint8_t(1u << (bit % 8));
    DecodeHostile(flipped, options[bit % 4]);
    if (HasFailure()) FAIL() << "bit " << bit << " flipped";
  }
}

// Random bytes behind a valid header prefix reach the sections and streams; bare random bytes the tag.
TEST_P(DamagedFileTest, RandomBytes) {
  const std::vector<uint8_t> file = BaseBytes(GetParam());
  std::mt19937 random(1234);
  for (int run = 0; run < 400; ++run) {
    const size_t keep = run % 2 ? random() % file.size() : 0;
    std::vector<uint8_t> bytes(file.begin(), file.begin() + std::ptrdiff_t(keep));
    const size_t extra = random() % 700;
    for (size_t k = 0; k < extra; ++k) bytes.push_back(uint8_t(random()));
    DecodeHostile(bytes, {int(run % 3 == 0), int(run % 5 == 0), int(run % 2)});
    if (HasFailure()) FAIL() << "run " << run;
  }
}

INSTANTIATE_TEST_SUITE_P(Bases, DamagedFileTest, testing::ValuesIn(BaseFiles()),
                         [](const testing::TestParamInfo<BaseFile>& info) { return std::string(info.param.name); });

// Every header field of a colour file of each version at the extremes of its width and sign.
TEST(FieldExtremes, EveryHeaderFieldAtItsExtremes) {
  const uint32_t values[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF,
                             0x10000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
  for (int minor : {3, 4, 5}) {
    const CodSpec spec = VariedSpec(minor, 62, 12, 10, 2, 5);
    const std::vector<uint8_t> file = BuildCod(spec);
    const FieldOffsets o(spec);
    struct Field {
      size_t at;
      bool wide;  // an offset field, 32 bits from version 2.4 on
    };
    std::vector<Field> fields = {{o.headerLength, false}, {o.width, false}, {o.height, false},
                                 {o.colourType, false}, {o.levels, false}, {20, false}};
    for (int p = 0; p < 3; ++p) {
      fields.push_back({o.uncoded[p], false});
      fields.push_back({o.nextPlane[p], true});
      fields.push_back({o.restart[p], true});
      fields.push_back({o.levelOffset[p], false});
      for (int band : {0, 3 * spec.levels}) {
        fields.push_back({o.bandRange(band, p), false});
        fields.push_back({o.bandRange(band, p) + 2, false});
        fields.push_back({o.bandLevels(band, p), false});
      }
    }
    if (minor == 5) fields.push_back({o.extraLength, false});
    for (const Field& field : fields) {
      for (uint32_t value : values) {
        std::vector<uint8_t> changed = file;
        if (field.wide) {
          PutOffset(changed, o, field.at, value);
        } else {
          Put16(changed, field.at, value);
        }
        for (const DecodeOptions& options : {DecodeOptions{0, 0, 0}, DecodeOptions{1, 1, 1}}) {
          DecodeHostile(changed, options);
          if (HasFailure()) FAIL() << "version 2." << minor << ", field at " << field.at << " = " << value;
        }
      }
    }
  }
}

}  // namespace
