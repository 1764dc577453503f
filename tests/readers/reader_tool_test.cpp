// Pictures given to `cod encode` and `cod quantize` that must be refused: each refusal is exit 1 with
// its own line, nothing written, and (outside the sanitizer builds, whose shadow memory a limit
// would starve) it stays within a few hundred megabytes of address space whatever the file claims.
// Also the treatment before coding: transparency on --background, all-grey colour coded as grey.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "codec/codec.h"
#include "tests/hostile/cod_tool.h"
#include "tests/readers/picture_files.h"

using namespace quorvane;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Address space for a refused read: the tool itself needs about 20 MB.
constexpr long kRefusalLimitKiB = 300 * 1024;

class ReaderTool : public CodToolTest {
 protected:
  // The tool under a limit on its address space (none in the sanitizer builds), its standard input
  // from the shell command feed when one is given.
  Run Limited(const std::string& arguments, long limitKiB, const std::string& feed = "") {
    const std::string errPath = dir_ + "/stderr", outPath = dir_ + "/stdout";
    std::string command = std::string(COD_TOOL_PATH) + " " + arguments + " >" + outPath + " 2>" + errPath;
    if (!feed.empty()) command = feed + " | " + command;
    if (!kSanitized) command = "ulimit -v " + std::to_string(limitKiB) + "; " + command;
    const int raw = std::system(command.c_str());
    Run run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(errPath), Slurp(outPath)};
    std::remove(errPath.c_str());
    std::remove(outPath.c_str());
    return run;
  }
};

std::vector<uint8_t> Text(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

void SetLe32(std::vector<uint8_t>* file, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*file)[at + i] = uint8_t(v >> (8 * i));
}

std::vector<uint8_t> SmallBmp() { return BmpFile(BmpLayout(), 4, 3, Samples(36, 255, 1)); }

std::vector<uint8_t> Bmp(const std::function<void(std::vector<uint8_t>*)>& change,
                         const std::vector<uint8_t>& base = SmallBmp()) {
  std::vector<uint8_t> file = base;
  change(&file);
  return file;
}

std::vector<uint8_t> SmallRle(bool topDown = false) {
  BmpLayout l;
  l.bitCount = 8;
  l.compression = 1;
  l.palette = {0, 0, 0, 200, 100, 50};
  std::vector<uint8_t> file = BmpFile(l, 8, 4, Samples(32, 1, 2));
  if (topDown) SetLe32(&file, 22, uint32_t(-4));
  return file;
}

std::vector<uint8_t> PngHeaderOnly(uint32_t width, uint32_t height, uint8_t depth, uint8_t type,
                                   const std::vector<uint8_t>& idat, size_t padding = 0) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  for (uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(uint8_t(v >> shift));
  header.insert(header.end(), {depth, type, 0, 0, 0});
  AppendPngChunk(&png, "IHDR", header);
  if (type == 3) AppendPngChunk(&png, "PLTE", {255, 0, 0, 0, 0, 255});
  if (padding) AppendPngChunk(&png, "prVt", std::vector<uint8_t>(padding, 0));  // a private chunk, skipped
  AppendPngChunk(&png, "IDAT", idat);
  AppendPngChunk(&png, "IEND", {});
  return png;
}

// A zlib stream of `count` zero bytes.
std::vector<uint8_t> Zeros(size_t count) {
  std::vector<uint8_t> png = PngFile(0, 8, int(count), 1, std::vector<uint32_t>(count, 0));
  // The IDAT of a one-row grey PNG of count pixels holds the filter byte and count zeros.
  const size_t at = 8 + 25;  // signature, IHDR
  const uint32_t length = uint32_t(png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]);
  return std::vector<uint8_t>(png.begin() + long(at + 8), png.begin() + long(at + 8 + length));
}

// A JPEG whose frame header claims width x height: its data ends long before such a picture would.
std::vector<uint8_t> JpegClaiming(uint16_t width, uint16_t height, bool progressive) {
  std::vector<uint8_t> samples(64 * 64 * 3, 128);
  std::vector<uint8_t> file = JpegFile(64, 64, 3, samples, progressive);
  for (size_t at = 2; at + 9 < file.size(); ++at) {
    if (file[at] == 0xFF && (file[at + 1] == 0xC0 || file[at + 1] == 0xC2)) {
      file[at + 5] = uint8_t(height >> 8), file[at + 6] = uint8_t(height);
      file[at + 7] = uint8_t(width >> 8), file[at + 8] = uint8_t(width);
      break;
    }
  }
  return file;
}

struct Refusal {
  const char* name;
  std::vector<uint8_t> file;
  std::string message;
};

std::vector<Refusal> Refusals() {
  const std::vector<uint8_t> jpeg = JpegFile(32, 32, 3, std::vector<uint8_t>(32 * 32 * 3, 90));
  const std::vector<uint8_t> png = PngFile(2, 8, 20, 20, Samples(1200, 255, 3));
  const std::string inside = "damaged BMP: pixel data begins inside its headers";
  std::vector<uint8_t> longComment = Text("P5\n#");
  longComment.resize(longComment.size() + (size_t(1) << 21), 'x');
  return {
      {"empty file", {}, "not a PNG, JPEG, BMP or PNM/PAM picture"},
      {"text", Text("hello, world\n"), "not a PNG, JPEG, BMP or PNM/PAM picture"},
      // BMP
      {"BMP pixel offset 0", Bmp([](auto* f) { SetLe32(f, 10, 0); }), inside},
      {"BMP pixel offset inside the info header", Bmp([](auto* f) { SetLe32(f, 10, 30); }), inside},
      {"BMP rows cut short", Bmp([](auto* f) { f->resize(f->size() - 5); }), "truncated BMP file"},
      {"BMP claiming 30000 x 30000 in 70 bytes", Bmp([](auto* f) { SetLe32(f, 18, 30000), SetLe32(f, 22, 30000); }),
       "truncated BMP file"},
      {"BMP 40000 wide", Bmp([](auto* f) { SetLe32(f, 18, 40000); }), "picture of 40000 x 3 pixels is larger than 32767 a side"},
      {"BMP 0 wide", Bmp([](auto* f) { SetLe32(f, 18, 0); }), "BMP picture has no pixels"},
      {"BMP header of 20 bytes", Bmp([](auto* f) { SetLe32(f, 14, 20); }), "unsupported BMP header of 20 bytes"},
      {"BMP with JPEG compression", Bmp([](auto* f) { SetLe32(f, 30, 4); }), "unsupported BMP: 24 bits per pixel, compression 4"},
      {"BMP colour mask with gaps",
       [] {
         BmpLayout l;
         l.bitCount = 32;
         l.compression = 3;
         l.masks[0] = 0x00FF00FF, l.masks[1] = 0xFF00, l.masks[2] = 0xFF;
         return BmpFile(l, 2, 2, {1, 2, 3, 4});
       }(),
       "damaged BMP: a colour mask has gaps"},
      {"BMP RLE stream cut short", Bmp([](auto* f) { f->resize(f->size() - 4); }, SmallRle()), "truncated BMP file"},
      {"BMP RLE stored top-down", SmallRle(true), "damaged BMP: a compressed picture must be stored bottom-up"},
      {"RLE BMP of 30000 x 30000 that ends at once",
       Bmp([](auto* f) { SetLe32(f, 18, 30000), SetLe32(f, 22, 30000), (*f)[f->size() - 1] = 1, (*f)[f->size() - 2] = 0; },
           SmallRle()),
       "damaged BMP: its RLE data is far too short for a picture of this size"},
      // PNM and PAM
      {"PGM sample above its maximum", Text("P5\n2 1\n100\n\x32\xC8"), "PNM sample above the maximum value 100"},
      {"plain PGM sample above its maximum", Text("P2\n3 1\n255\n0 300 2\n"), "PNM sample above the maximum value 255"},
      {"16-bit PGM sample above its maximum", Text(std::string("P5\n1 1\n1000\n\x03\xE9", 14)), "PNM sample above the maximum value 1000"},
      {"large 16-bit PGM whose last sample is above its maximum",
       [] {
         std::vector<uint8_t> f = PnmFile('5', 300, 300, 1000, std::vector<uint32_t>(90000, 1000));
         f.back() = 0xE9;  // 1001
         return f;
       }(),
       "PNM sample above the maximum value 1000"},
      {"PPM cut short", Text("P6\n4 4\n255\nabcdefgh"), "truncated PNM file"},
      {"PPM claiming 30000 x 30000 in 20 bytes", Text("P6\n30000 30000\n255\nabc"), "truncated PNM file"},
      {"plain PPM claiming 30000 x 30000", Text("P3\n30000 30000\n255\n1 2 3\n"), "truncated PNM file"},
      {"PGM 40000 wide", Text("P5\n40000 1\n255\nx"), "picture of 40000 x 1 pixels is larger than 32767 a side"},
      {"PGM maximum 0", Text("P5\n1 1\n0\nx"), "PNM maximum value 0 is not 1 to 65535"},
      {"PGM maximum 70000", Text("P5\n1 1\n70000\nxx"), "PNM maximum value 70000 is not 1 to 65535"},
      {"PGM header without its maximum", Text("P5\n1 1\n"), "damaged PNM header"},
      {"PGM header of an endless comment", longComment, "damaged PNM header"},
      {"plain PGM with a word among its samples", Text("P2\n3 1\n255\n1 x 3 4 5\n"), "damaged PNM samples"},
      {"PAM of CMYK", Text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\nabcd"),
       "PAM tuple type CMYK is not read (only grey and RGB, with or without alpha)"},
      {"PAM RGB of depth 4", Text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\nabcd"),
       "PAM depth 4 does not fit tuple type RGB"},
      {"PAM without a height", Text("P7\nWIDTH 1\nDEPTH 1\nMAXVAL 255\nENDHDR\na"), "damaged PAM header"},
      {"PAM with an unknown key", Text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nCOLOUR 1\nENDHDR\na"),
       "damaged PAM header"},
      // PNG
      {"PNG cut inside its data", std::vector<uint8_t>(png.begin(), png.begin() + long(png.size() / 2)), "truncated PNG file"},
      {"PNG claiming more than deflate can hold", PngHeaderOnly(16000, 16000, 8, 2, Zeros(100)),
       "PNG claims more pixels than its data can hold"},
      // 33 KB that deflate could expand to the 32 MB of packed rows claimed, or 768 MB of colour:
      // the data stops after 100 rows.
      {"PNG of 1-bit rows claiming 16000 x 16000", PngHeaderOnly(16000, 16000, 1, 3, Zeros(2001 * 100), 33000),
       "not a readable PNG file"},
      {"PNG 40000 wide", PngHeaderOnly(40000, 1, 8, 0, Zeros(40001)), "picture of 40000 x 1 pixels is larger than 32767 a side"},
      // JPEG
      {"JPEG cut in half", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2)), "truncated JPEG file"},
      {"JPEG 40000 wide", JpegClaiming(40000, 16, false), "picture of 40000 x 16 pixels is larger than 32767 a side"},
      {"JPEG claiming 30000 x 30000", JpegClaiming(30000, 30000, false), "truncated or damaged JPEG data"},
      {"progressive JPEG claiming 30000 x 30000", JpegClaiming(30000, 30000, true),
       "JPEG would need more memory than its file makes plausible"},
  };
}

TEST_F(ReaderTool, HostilePicturesAreRefusedInOneLineWithNothingWritten) {
  for (const Refusal& r : Refusals()) {
    const std::string input = Write("in.picture", r.file);
    // The encoder's pixel budget is raised to its most, so that each reader's own checks are reached.
    for (const std::string& command : {"encode --max-pixels 1073741824 '" + input + "' -o '" + dir_ + "/out.cod'",
                                       "quantize '" + input + "' -o '" + dir_ + "/out.png' --colors 16"}) {
      const Run run = Limited(command, kRefusalLimitKiB);
      EXPECT_EQ(run.status, 1) << r.name << ": " << command;
      EXPECT_EQ(run.err, "cod: " + input + ": " + r.message + "\n") << r.name << ": " << command;
      EXPECT_EQ(Leftovers("in.picture"), "") << r.name;
    }
  }
}

// The encoder's pixel budget is checked from the picture's header, before the picture is read: a
// valid header of more pixels than --max-pixels allows is refused and says which value reads it.
TEST_F(ReaderTool, EncodeRefusesPicturesAboveItsPixelBudgetFromTheHeader) {
  const std::string input = Write("in.png", PngHeaderOnly(9000, 9000, 1, 0, Zeros(1126 * 4)));
  Run run = Limited("encode '" + input + "' -o '" + dir_ + "/out.cod'", kRefusalLimitKiB);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "cod: " + input +
                         ": picture of 9000 x 9000 pixels exceeds --max-pixels 67108864 (--max-pixels 81000000 reads it)\n");
  run = Limited("encode --max-pixels 100 '" + input + "' -o '" + dir_ + "/out.cod'", kRefusalLimitKiB);
  EXPECT_EQ(run.err, "cod: " + input + ": picture of 9000 x 9000 pixels exceeds --max-pixels 100 (--max-pixels 81000000 reads it)\n");
  EXPECT_EQ(Leftovers("in.png"), "");
}

// The first bytes decide: an endless or huge input that is no picture (or no COD file) is refused
// at once, without being read into memory.
TEST_F(ReaderTool, EndlessAndHugeInputsAreRefusedFromTheirFirstBytes) {
  const std::string sparse = dir_ + "/sparse.bin";
  const int fd = open(sparse.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t(2) << 30), 0);  // 2 GiB of zeros that take no disc space
  close(fd);
  for (const std::string& input : {std::string("/dev/zero"), sparse}) {
    Run run = Limited("encode '" + input + "' -o '" + dir_ + "/out.cod'", 64 * 1024);
    EXPECT_EQ(run.status, 1) << input;
    EXPECT_EQ(run.err, "cod: " + input + ": not a PNG, JPEG, BMP or PNM/PAM picture\n");
    run = Limited("info '" + input + "'", 64 * 1024);
    EXPECT_EQ(run.status, 1) << input;
    EXPECT_EQ(run.err, "cod: " + input + ": not a COD file (no ZYN signature)\n");
    run = Limited("decode '" + input + "' -o '" + dir_ + "/out.png'", 64 * 1024);
    EXPECT_EQ(run.err, "cod: " + input + ": not a COD file (no ZYN signature)\n");
  }
  // An endless comment, or endless space between samples, ends as damage.
  const struct {
    std::string feed, message;
  } endless[] = {{"(printf 'P5\\n#'; cat /dev/zero)", "damaged PNM header"},
                 {"(printf 'P2 2 2 255 1 '; cat /dev/zero | tr '\\0' ' ')", "damaged PNM file: too much text between its samples"}};
  for (const auto& e : endless) {
    const Run run = Limited("encode - -o '" + dir_ + "/out.cod'", 64 * 1024, e.feed);
    EXPECT_EQ(run.status, 1) << e.feed;
    EXPECT_EQ(run.err, "cod: -: " + e.message + "\n") << e.feed;
  }
  // A picture followed by endless bytes is read as far as the picture goes.
  const std::string picture = Write("small.ppm", PnmFile('6', 3, 2, 255, Samples(18, 255, 4)));
  const Run run = Limited("encode - -o '" + dir_ + "/out.cod'", 64 * 1024, "cat '" + picture + "' /dev/zero");
  EXPECT_EQ(run.status, 0) << run.err;
  struct stat info;
  EXPECT_EQ(stat((dir_ + "/out.cod").c_str(), &info), 0);
}

// A valid picture larger than the memory there is fails with exit 1 and one line, not an abort.
TEST_F(ReaderTool, RunningOutOfMemoryWhileReadingIsAFailure) {
  if (kSanitized) GTEST_SKIP() << "an address-space limit starves the sanitizer's shadow memory";
  // 12000 x 12000 grey pixels (144 MB) in a PNG of a few hundred kilobytes.
  const std::string input = Write("large.png", PngFile(0, 1, 12000, 12000, std::vector<uint32_t>(size_t(12000) * 12000, 1)));
  const Run run = Limited("encode --max-pixels 144000000 '" + input + "' -o '" + dir_ + "/out.cod'", 100 * 1024);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "cod: " + input + ": not enough memory to read the picture\n");
  EXPECT_EQ(Leftovers("large.png"), "");
}

}  // namespace
