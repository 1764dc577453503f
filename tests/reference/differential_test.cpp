// The decoder against the plain reference decoder, over many random valid files, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>

#include "decode/decode.h"
#include "decode/module_record.h"
#include "codec/codec.h"
#include "platform/headless/test_hooks.h"
#include "reconstruct/reconstruct.h"
#include "tests/reference/reference_decoder.h"
#include "tests/support/cod_builder.h"

using namespace quorvane;

// The decoder record these run on, their own: TheDecoder is the module's alone.
static DecoderState TestState;

namespace {

struct Production {
  const char* refusal = nullptr;
  uint16_t result = 1;
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rows;
};

Production DecodeWithProduction(const std::vector<uint8_t>& image, uint32_t fileSize, int incremental) {
  Production out;
  paletteDisplay = 0;
  TestState.paletteDisplay = 0;
  TestState.previewSink = nullptr;  // incremental order without previews
  ImageHeader header;
  out.refusal = ParseImageHeader(image.data(), fileSize, &header);
  if (out.refusal) return out;
  out.rows.assign(size_t(header.bitsSize), 0);
  out.result = DecodeImage(TestState, image.data(), fileSize, out.rows.data(), &out.width, &out.height, nullptr, 0,
                           incremental);
  if (out.result != 0) out.refusal = TestState.failureReason;
  return out;
}

// Index of the first pixel byte (row padding excluded) where the two outputs differ, or -1.
long FirstDifference(const ReferenceImage& ref, const std::vector<uint8_t>& rows) {
  const size_t rowBytes = size_t(ref.width) * ref.bytesPerPixel;
  const size_t stride = rowBytes + ref.rowPad;
  if (rows.size() < stride * size_t(ref.height)) return 0;
  for (size_t j = 0; j < size_t(ref.height); ++j) {
    for (size_t k = 0; k < rowBytes; ++k) {
      if (ref.rows[j * stride + k] != rows[j * stride + k]) return long(j * stride + k);
    }
  }
  return -1;
}

ReferenceImage DecodeWithReference(const std::vector<uint8_t>& file) {
  const std::vector<uint8_t> image = WithTrailer(file);
  return ReferenceDecode(image.data(), file.size());
}

// The reference itself against the worked examples of the format, so that the differential test
// compares with something known to be right.
TEST(ReferenceDecoder, DequantisesWithBinary32Quotients) {
  CodSpec spec;
  spec.width = 6;
  spec.height = 1;
  spec.levels = 0;
  PlaneSpec& y = spec.planes[0];
  y.alphabet = {3, 7, -3, -7, -127, -126};
  y.symbols = {0, 1, 2, 3, 4, 5};
  y.bandMax = {100};
  y.bandMin = {-60};
  y.bandLevels = {7};
  y.levelOffset = 128;
  const ReferenceImage ref = DecodeWithReference(BuildCod(spec));
  ASSERT_EQ(ref.refusal, nullptr);
  // 42, 99, -25, -59; the special levels are ordinary levels in the approximation band.
  const int expected[] = {128 + 42, 128 + 99, 128 - 25, 128 - 59, 0, 0};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(ref.rows[k], expected[k]) << k;
  EXPECT_EQ(ref.coefficients[0][4], -1088);  // -127 x 8.5714283
  EXPECT_EQ(ref.coefficients[0][5], -1079);
}

TEST(ReferenceDecoder, ConvertsYiqInTheVersionsByteOrder) {
  // y' = 100, I = 50, Q = -30: red 128, green 105, blue -8 -> 0.
  for (int minor : {3, 4, 5}) {
    CodSpec spec;
    spec.minor = minor;
    spec.width = 1;
    spec.height = 1;
    spec.levels = 0;
    spec.colourType = 62;
    const int values[3] = {100, 50, -30};
    for (int p = 0; p < 3; ++p) {
      spec.planes[p].alphabet = {1};
      spec.planes[p].symbols = {0};
      spec.planes[p].bandMax = {int16_t(values[p])};
      spec.planes[p].bandMin = {int16_t(-values[p])};
    }
    const ReferenceImage ref = DecodeWithReference(BuildCod(spec));
    ASSERT_EQ(ref.refusal, nullptr);
    const uint8_t bgr[3] = {0, 105, 128}, rgb[3] = {128, 105, 0};
    for (int k = 0; k < 3; ++k) EXPECT_EQ(ref.rows[k], minor == 3 ? rgb[k] : bgr[k]) << minor;
  }
}

TEST(ReferenceDecoder, ZeroTreeMarksStopAtTheMarkLimit) {
  // 16 x 16, L = 3, w0 = h0 = 2. A root at the first upper-right position of level 0 with
  // markLimit 3 marks the 2 x 2 block at (0, 4) and the 4 x 4 block at (0, 8); those take no symbols.
  CodSpec spec;
  spec.width = 16;
  spec.height = 16;
  spec.levels = 3;
  PlaneSpec& y = spec.planes[0];
  y.alphabet = {1, -127};
  y.symbols.assign(4, 0);
  y.symbols.push_back(1);
  y.symbols.insert(y.symbols.end(), 300, 0);
  const ReferenceImage ref = DecodeWithReference(BuildCod(spec));
  ASSERT_EQ(ref.refusal, nullptr);
  const std::vector<int16_t>& c = ref.coefficients[0];
  EXPECT_EQ(c[0 * 16 + 2], 0);  // the root
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(c[r * 16 + 8 + k], 0);
      if (r < 2 && k < 2) EXPECT_EQ(c[r * 16 + 4 + k], 0);
    }
  EXPECT_EQ(c[0 * 16 + 3], 1);
  EXPECT_EQ(c[0 * 16 + 6], 1);
  EXPECT_EQ(c[0 * 16 + 12], 1);
  EXPECT_EQ(c[4 * 16 + 8], 1);
}

struct Rng {
  std::mt19937 gen;
  explicit Rng(uint32_t seed) : gen(seed) {}
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }
  bool Chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(gen) < p; }
  template <typename T>
  T Pick(std::initializer_list<T> values) {
    return *(values.begin() + Int(0, int(values.size()) - 1));
  }
};

int16_t RandomLevelOffset(Rng& rng) {
  if (rng.Chance(0.1)) return rng.Pick<int16_t>({-32768, 32767, -1024, 1023});
  if (rng.Chance(0.5)) return 128;
  return int16_t(rng.Int(-300, 400));
}

void RandomBands(Rng& rng, int bands, PlaneSpec& plane) {
  const bool wild = rng.Chance(0.3);
  plane.bandMax.resize(bands);
  plane.bandMin.resize(bands);
  plane.bandLevels.resize(bands);
  for (int b = 0; b < bands; ++b) {
    int levels = rng.Int(1, 20);
    if (rng.Chance(0.08)) levels = 0;
    if (rng.Chance(0.08)) levels = -rng.Int(1, 30);
    int step = rng.Int(1, b == bands - 1 ? 60 : 12);
    int maxValue = levels * step, minValue = -levels * rng.Int(1, 12);
    if (wild || rng.Chance(0.05)) {
      levels = rng.Chance(0.2) ? rng.Pick<int>({32767, -32768, 1, -1}) : levels;
      maxValue = rng.Pick<int>({32767, -32768, 0, rng.Int(-32768, 32767), rng.Int(-500, 500)});
      minValue = rng.Pick<int>({32767, -32768, 0, rng.Int(-32768, 32767), rng.Int(-500, 500)});
    }
    plane.bandLevels[b] = int16_t(levels);
    plane.bandMax[b] = int16_t(maxValue);
    plane.bandMin[b] = int16_t(minValue);
  }
}

std::vector<int> RandomSymbols(Rng& rng, int charCount, const std::vector<int>& weights, int positions) {
  std::vector<int> symbols;
  if (charCount == 0) {
    if (rng.Chance(0.5)) symbols.push_back(kEnd);
    return symbols;
  }
  int length = positions + rng.Int(0, 4);
  if (rng.Chance(0.1)) length = rng.Int(0, positions);  // the stream runs out: following bytes decode
  std::discrete_distribution<int> pick(weights.begin(), weights.end());
  for (int k = 0; k < length; ++k) symbols.push_back(pick(rng.gen));
  const int ends = rng.Chance(0.4) ? rng.Int(1, 3) : 0;
  for (int e = 0; e < ends; ++e) {
    const int at = rng.Int(0, int(symbols.size()));
    symbols.insert(symbols.begin() + at, kEnd);
  }
  return symbols;
}

void RandomPlane(Rng& rng, const CodSpec& spec, int positions, PlaneSpec& plane) {
  int size;
  const double kind = rng.Int(0, 99);
  if (kind < 8) size = 0;
  else if (kind < 16) size = 1;
  else if (kind < 70) size = rng.Int(2, 16);
  else if (kind < 90) size = rng.Int(17, 64);
  else size = rng.Int(65, 255);
  plane.alphabet.clear();
  for (int c = 0; c < size; ++c) {
    plane.alphabet.push_back(rng.Chance(0.15) ? rng.Pick<int>({-128, -127, -126, -1, 0, 1, 127})
                                              : (rng.Chance(0.7) ? rng.Int(-20, 20) : rng.Int(-128, 127)));
  }
  if (size >= 2 && rng.Chance(0.6)) plane.alphabet[rng.Int(0, size - 1)] = -127;
  if (size >= 2 && rng.Chance(0.3)) plane.alphabet[rng.Int(0, size - 1)] = -126;
  // Skewed character frequencies, so that the model reorders, and long planes reach the halving.
  std::vector<int> weights(size);
  for (int c = 0; c < size; ++c) weights[c] = rng.Chance(0.3) ? rng.Int(50, 400) : rng.Int(1, 30);
  plane.symbols = RandomSymbols(rng, size, weights, positions);
  plane.restart = rng.Chance(0.3);
  plane.restartSymbols.clear();
  if (plane.restart) {
    plane.restartSymbols = RandomSymbols(rng, size, weights, positions);
    if (rng.Chance(0.1)) plane.restartSymbols.insert(plane.restartSymbols.begin(), kEnd);
  }
  plane.levelOffset = RandomLevelOffset(rng);
  plane.uncodedLevels = int16_t(rng.Int(0, spec.levels));
  RandomBands(rng, 3 * spec.levels + 1, plane);
}

int MaxLevelsFor(int size) {
  int levels = 0;
  while (levels < 6 && size > (2 << levels)) ++levels;  // ceil(size / 2^(L+1)) >= 2 needs size > 2^(L+1)
  return levels;
}

struct Case {
  CodSpec spec;
  std::vector<uint8_t> file;
};

void Put16(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  f[at] = uint8_t(v);
  f[at + 1] = uint8_t(v >> 8);
}

uint32_t GetOffset(const std::vector<uint8_t>& f, size_t at, size_t bytes) {
  uint32_t v = 0;
  for (size_t k = 0; k < bytes; ++k) v |= uint32_t(f[at + k]) << (8 * k);
  return v;
}

void SetOffset(std::vector<uint8_t>& f, size_t at, size_t bytes, uint32_t v) {
  for (size_t k = 0; k < bytes; ++k) f[at + k] = uint8_t(v >> (8 * k));
}

// Puts junk bytes in front of the section of plane p (1 or 2) of a colour file, moving every
// offset that points at or past it, so that the section is found only through its offset.
void InsertJunkBefore(Case& c, Rng& rng, int p, uint32_t length) {
  const size_t ob = c.spec.minor == 3 ? 2 : 4;
  const size_t restartField = RestartOffsetField(c.spec);
  const size_t fields[] = {22, 22 + ob, restartField, restartField + ob, restartField + 2 * ob};
  const uint32_t at = GetOffset(c.file, 22 + (p - 1) * ob, ob);
  for (size_t field : fields) {
    const uint32_t v = GetOffset(c.file, field, ob);
    if (v != 0 && v >= at) SetOffset(c.file, field, ob, v + length);
  }
  std::vector<uint8_t> junk(length);
  for (uint8_t& b : junk) b = uint8_t(rng.Int(0, 255));
  c.file.insert(c.file.begin() + at, junk.begin(), junk.end());
}

Case RandomCase(Rng& rng) {
  Case c;
  CodSpec& spec = c.spec;
  spec.minor = rng.Int(3, 5);
  spec.revision = char(rng.Pick<int>({'a', 'b', 'z', '0', 0x7F}));
  spec.colourType = rng.Chance(0.5) ? 62 : 61;
  const bool large = rng.Chance(0.15);  // room for the deepest pyramids
  spec.width = int16_t(large ? rng.Int(60, 70) : rng.Chance(0.4) ? rng.Int(1, 12) : rng.Int(1, 70));
  spec.height = int16_t(large ? rng.Int(60, 70) : rng.Chance(0.4) ? rng.Int(1, 12) : rng.Int(1, 70));
  const int maxLevels = std::min(MaxLevelsFor(spec.width), MaxLevelsFor(spec.height));
  spec.levels = uint16_t(rng.Chance(0.35) ? maxLevels : rng.Int(0, maxLevels));
  const int s = 1 << spec.levels;
  const int positions = ((spec.width + s - 1) / s * s) * ((spec.height + s - 1) / s * s);
  const int planeCount = spec.colourType == 62 ? 3 : 1;
  for (int p = 0; p < 3; ++p) {
    RandomPlane(rng, spec, positions, spec.planes[p]);
    if (p >= planeCount) {
      // Planes that a grey file does not decode: values the decoder must not look at.
      spec.planes[p].uncodedLevels = int16_t(rng.Int(-3, 14));
      spec.planes[p].restart = false;
    }
  }
  if (spec.minor == 5 && rng.Chance(0.5)) {
    spec.extra.resize(rng.Int(0, 40));
    for (uint8_t& b : spec.extra) b = uint8_t(rng.Int(0, 255));
  }
  const size_t offsetBytes = spec.minor == 3 ? 2 : 4;
  const size_t fieldsEnd = RestartOffsetField(spec) + 3 * offsetBytes + 6 + 6 * (3 * spec.levels + 1) +
                           (spec.minor == 5 ? 2 + spec.extra.size() : 0);
  if (rng.Chance(0.3)) {
    spec.gap.resize(rng.Int(0, 24));
    for (uint8_t& b : spec.gap) b = uint8_t(rng.Int(0, 255));
    spec.headerLength = uint16_t(fieldsEnd - 8 + spec.gap.size());
  }
  c.file = BuildCod(spec);
  if (planeCount == 3) {
    if (rng.Chance(0.3)) InsertJunkBefore(c, rng, 2, uint32_t(rng.Int(1, 40)));
    if (rng.Chance(0.3)) InsertJunkBefore(c, rng, 1, uint32_t(rng.Int(1, 40)));
    if (rng.Chance(0.04) && c.file.size() < 30000) {
      // Offsets past the signed 16-bit range (2.3) or past 16 bits (2.4, 2.5), the file staying
      // within what 16-bit offsets can address.
      const uint32_t length = spec.minor == 3 ? 65000 - uint32_t(c.file.size()) : uint32_t(rng.Int(66000, 70000));
      InsertJunkBefore(c, rng, rng.Int(1, 2), length);
    }
  }
  if (rng.Chance(0.15)) {
    // Random bytes in place of the coded streams: the decoder runs through model and interval states
    // that no encoder would lead it to, and the last stream reads on into the trailer.
    std::vector<bool> keep(c.file.size(), false);
    size_t section = fieldsEnd + spec.gap.size();
    for (int p = 0; p < planeCount; ++p) {
      if (p > 0) section = GetOffset(c.file, 22 + (p - 1) * offsetBytes, offsetBytes);
      for (size_t k = 0; k <= spec.planes[p].alphabet.size(); ++k) keep[section + k] = true;
    }
    for (size_t k = section; k < c.file.size(); ++k) {
      if (!keep[k]) c.file[k] = uint8_t(rng.Int(0, 255));
    }
    for (size_t k = fieldsEnd + spec.gap.size(); k < section; ++k) {
      if (!keep[k]) c.file[k] = uint8_t(rng.Int(0, 255));
    }
  }
  // Fields the decoder skips or ignores: the separator, the reserved field, and the next-plane
  // offset of the last plane (q, or y of a grey file), set to values that must not matter.
  c.file[4] = uint8_t(rng.Pick<int>({'.', ',', 0, 0xFF}));
  Put16(c.file, 20, uint32_t(rng.Int(0, 65535)));
  const size_t lastNext = 22 + (planeCount - 1) * offsetBytes;
  const uint32_t junk = uint32_t(rng.Int(0, int(c.file.size()) - 1));
  Put16(c.file, lastNext, junk);
  return c;
}

// A valid random file with one offset moved anywhere in (or just past) the file: the streams then
// decode whatever bytes lie there, or the file is refused by both decoders.
Case WildOffsetCase(Rng& rng) {
  Case c = RandomCase(rng);
  const size_t ob = c.spec.minor == 3 ? 2 : 4;
  const size_t restartField = RestartOffsetField(c.spec);
  const int planeCount = c.spec.colourType == 62 ? 3 : 1;
  const int size = int(c.file.size());
  const uint32_t anywhere = uint32_t(rng.Chance(0.9) ? rng.Int(0, size - 1) : rng.Int(size - 2, size + 2));
  switch (rng.Int(0, 3)) {
    case 0:  // a decoded plane's restart stream
      SetOffset(c.file, restartField + rng.Int(0, planeCount - 1) * ob, ob, anywhere);
      break;
    case 1:  // the section of i or q
      if (planeCount == 3) SetOffset(c.file, 22 + rng.Int(0, 1) * ob, ob, anywhere);
      break;
    case 2:  // the section of y, inside the header fields too
      Put16(c.file, 14, uint32_t(rng.Int(1, std::min(size - 8 + 2, 65535))));
      break;
    default:  // offsets of planes that a grey file does not decode
      if (planeCount == 1) {
        for (int p = 1; p < 3; ++p) SetOffset(c.file, restartField + p * ob, ob, uint32_t(rng.gen()));
        SetOffset(c.file, 22 + ob, ob, uint32_t(rng.gen()));
      }
      break;
  }
  return c;
}

void AddPaths(const ReferenceImage::Paths& p, ReferenceImage::Paths& total) {
  total.symbols += p.symbols;
  total.halvings += p.halvings;
  total.modelExchanges += p.modelExchanges;
  total.approximationEnds += p.approximationEnds;
  total.restarts += p.restarts;
  total.emptyRestarts += p.emptyRestarts;
  total.earlyPlaneEnds += p.earlyPlaneEnds;
  total.zeroTreeRoots += p.zeroTreeRoots;
  total.pendingZeros += p.pendingZeros;
  total.marksClearedAtEnd += p.marksClearedAtEnd;
  total.decodedPendingLevels += p.decodedPendingLevels;
  total.synthesizedLevels += p.synthesizedLevels;
  total.interpolatedLevels += p.interpolatedLevels;
  total.clampedSums += p.clampedSums;
  total.clampedChroma += p.clampedChroma;
  total.midrangeBytes += p.midrangeBytes;
}

std::string Describe(const CodSpec& spec, size_t fileSize) {
  std::ostringstream out;
  out << "2." << spec.minor << " type " << spec.colourType << " " << spec.width << "x" << spec.height
      << " L=" << spec.levels << " headerLength " << spec.headerLength << " extra " << spec.extra.size()
      << " bytes " << fileSize;
  const int planeCount = spec.colourType == 62 ? 3 : 1;
  for (int p = 0; p < planeCount; ++p) {
    const PlaneSpec& pl = spec.planes[p];
    out << " | plane " << p << ": n=" << pl.alphabet.size() << " uncoded " << pl.uncodedLevels << " offset "
        << pl.levelOffset << " symbols " << pl.symbols.size() << (pl.restart ? " restart" : "");
  }
  return out.str();
}

// Decodes one file with both decoders, in both orders, and records every disagreement.
struct Comparison {
  int files = 0, decodes = 0, refusedByBoth = 0, disagreements = 0;
  ReferenceImage::Paths total;

  // refusalAllowed: the file may be one that both decoders refuse; it must then be refused by both.
  void Run(const Case& c, int n, bool refusalAllowed) {
    ++files;
    const std::vector<uint8_t> image = WithTrailer(c.file);
    const uint32_t fileSize = uint32_t(c.file.size());
    const ReferenceImage ref = ReferenceDecode(image.data(), fileSize);
    const std::string what = "case " + std::to_string(n) + ": " + Describe(c.spec, fileSize);
    if (ref.refusal && !refusalAllowed) {
      ++disagreements;
      ADD_FAILURE() << what << "\nreference refused a valid file: " << ref.refusal;
      return;
    }
    AddPaths(ref.paths, total);
    for (int incremental : {0, 1}) {
      const Production prod = DecodeWithProduction(image, fileSize, incremental);
      const std::string where = what + (incremental ? " (incremental)" : " (plain)");
      const bool prodRefused = prod.refusal || prod.result != 0;
      if (ref.refusal || prodRefused) {
        if (ref.refusal && prodRefused) {
          ++refusedByBoth;
        } else if (ref.refusal) {
          ++disagreements;
          ADD_FAILURE() << where << "\nreference refused (" << ref.refusal << "), decoder decoded";
        } else {
          ++disagreements;
          ADD_FAILURE() << where << "\ndecoder refused (" << (prod.refusal ? prod.refusal : "?")
                     << "), reference decoded";
        }
        continue;
      }
      ++decodes;
      if (prod.width != ref.width || prod.height != ref.height) {
        ++disagreements;
        ADD_FAILURE() << where << "\nsize " << prod.width << "x" << prod.height;
        continue;
      }
      const long at = FirstDifference(ref, prod.rows);
      if (at >= 0) {
        const size_t stride = size_t(ref.width) * ref.bytesPerPixel + ref.rowPad;
        ++disagreements;
        ADD_FAILURE() << where << "\nfirst difference at row " << at / long(stride) << " byte "
                   << at % long(stride) << ": reference " << int(ref.rows[at]) << ", decoder "
                   << int(prod.rows[at]);
      }
    }
  }
  bool TooMany() const { return disagreements > 10; }
};

TEST(Differential, RandomValidFilesDecodeAlikeInBothOrders) {
  constexpr int kCases = 3000;
  Rng rng(20261218);
  Comparison run;
  for (int n = 0; n < kCases && !run.TooMany(); ++n) run.Run(RandomCase(rng), n, false);
  EXPECT_EQ(run.disagreements, 0);
  const int compared = run.decodes;
  const ReferenceImage::Paths& total = run.total;
  EXPECT_EQ(HeadlessLiveGlobalBlocks(), 0u);
  std::printf("compared %d decodes of %d files\n", compared, kCases);
  // A comparison is only as strong as the paths its files take: each must be reached, often.
  const struct {
    const char* name;
    long count;
  } paths[] = {
      {"symbols", total.symbols},
      {"model halvings", total.halvings},
      {"model exchanges", total.modelExchanges},
      {"end symbols in the approximation band", total.approximationEnds},
      {"restart streams", total.restarts},
      {"empty restart streams", total.emptyRestarts},
      {"planes ended early", total.earlyPlaneEnds},
      {"zero-tree roots", total.zeroTreeRoots},
      {"pending zeros", total.pendingZeros},
      {"marks cleared at an early end", total.marksClearedAtEnd},
      {"decoded levels equal to the mark", total.decodedPendingLevels},
      {"synthesized levels", total.synthesizedLevels},
      {"interpolated levels", total.interpolatedLevels},
      {"sums beyond the clamp table", total.clampedSums},
      {"chroma samples clamped", total.clampedChroma},
      {"mid-range output bytes", total.midrangeBytes},
  };
  for (const auto& path : paths) {
    std::printf("  %-40s %ld\n", path.name, path.count);
    EXPECT_GT(path.count, 0) << "the random files no longer reach: " << path.name;
  }
}

TEST(Differential, OffsetsAnywhereInTheFileDecodeOrRefuseAlike) {
  constexpr int kCases = 800;
  Rng rng(7741);
  Comparison run;
  for (int n = 0; n < kCases && !run.TooMany(); ++n) run.Run(WildOffsetCase(rng), n, true);
  EXPECT_EQ(run.disagreements, 0);
  EXPECT_EQ(HeadlessLiveGlobalBlocks(), 0u);
  std::printf("compared %d decodes of %d files, %d refused by both\n", run.decodes, run.files, run.refusedByBoth);
}

}  // namespace
