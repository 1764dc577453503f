// What a read costs: the most memory ReadPicture holds at once (counted through operator new) is
// the picture and the file, whatever the header claims; a refused claim costs about a row; and an
// input is read no further than its picture goes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

#include "tests/readers/picture_files.h"
#include "tools/image_io.h"

namespace {

std::atomic<size_t> liveBytes{0}, peakBytes{0};

// Every block carries its size in front, so that delete can count it back.
constexpr size_t kHeader = alignof(std::max_align_t);

void* Counted(size_t size) {
  void* block = std::malloc(size + kHeader);
  if (!block) throw std::bad_alloc();
  *static_cast<size_t*>(block) = size;
  const size_t now = liveBytes += size;
  size_t peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void Uncounted(void* p) {
  if (!p) return;
  void* block = static_cast<char*>(p) - kHeader;
  liveBytes -= *static_cast<size_t*>(block);
  std::free(block);
}

}  // namespace

void* operator new(size_t size) { return Counted(size); }
void* operator new[](size_t size) { return Counted(size); }
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete[](void* p) noexcept { Uncounted(p); }
void operator delete(void* p, size_t) noexcept { Uncounted(p); }
void operator delete[](void* p, size_t) noexcept { Uncounted(p); }

namespace {

std::string TempFile(const std::vector<uint8_t>& bytes) {
  char path[] = "/tmp/read-bounds-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  close(fd);
  return path;
}

// The most bytes held at once during the read, beyond what was held before it.
size_t PeakOfRead(const std::string& path, bool* read, std::string* error) {
  Picture picture;
  const size_t before = liveBytes.load();
  peakBytes = before;
  *read = ReadPicture(path, &picture, error);
  return peakBytes.load() - before;
}

void SetLe32(std::vector<uint8_t>* file, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*file)[at + i] = uint8_t(v >> (8 * i));
}

std::vector<uint8_t> PngOf1BitRows(uint32_t side, size_t rowsOfData, size_t padding) {
  // The packed rows of the first rowsOfData rows only, as a one-row grey PNG of that many bytes holds them.
  const std::vector<uint8_t> carrier = PngFile(0, 8, int((side / 8 + 1) * rowsOfData - 1), 1,
                                               std::vector<uint32_t>((side / 8 + 1) * rowsOfData - 1, 0));
  const size_t at = 8 + 25;
  const uint32_t length = uint32_t(carrier[at] << 24 | carrier[at + 1] << 16 | carrier[at + 2] << 8 | carrier[at + 3]);
  const std::vector<uint8_t> idat(carrier.begin() + long(at + 8), carrier.begin() + long(at + 8 + length));
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  for (uint32_t v : {side, side})
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(uint8_t(v >> shift));
  header.insert(header.end(), {1, 3, 0, 0, 0});
  AppendPngChunk(&png, "IHDR", header);
  AppendPngChunk(&png, "PLTE", {255, 0, 0, 0, 0, 255});
  AppendPngChunk(&png, "prVt", std::vector<uint8_t>(padding, 0));
  AppendPngChunk(&png, "IDAT", idat);
  AppendPngChunk(&png, "IEND", {});
  return png;
}

// Valid pictures: at most the picture, the file and 1 MiB of working space; raw BMP and PPM rows go
// straight from a regular file into the picture, so those hold no copy of the file.
TEST(ReadBounds, AValidReadHoldsThePictureAndTheFile) {
  const int side = 3000;
  std::vector<uint32_t> bits(size_t(side) * side);
  for (size_t n = 0; n < bits.size(); ++n) bits[n] = (n / 7) % 3 == 0;
  std::vector<uint32_t> rgb(size_t(800) * 600 * 3);
  for (size_t n = 0; n < rgb.size(); ++n) rgb[n] = uint32_t(n * 7 % 251);
  const std::vector<uint8_t> rgbBytes(rgb.begin(), rgb.end());
  BmpLayout bmp, topDown;
  topDown.topDown = true;
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    size_t pictureBytes;
    bool fileHeld;
    const std::vector<uint8_t>* pixels;  // the pixels read, when checked here
  } cases[] = {
      // 9 MB of grey from a highly compressed file: the rows are decoded once to see they are there.
      {"1-bit grey PNG", PngFile(0, 1, side, side, bits), size_t(side) * side, true, nullptr},
      {"RGB PNG", PngFile(2, 8, 800, 600, rgb), rgb.size(), true, &rgbBytes},
      {"24-bit BMP", BmpFile(bmp, 800, 600, rgb), rgb.size(), false, &rgbBytes},
      {"24-bit top-down BMP", BmpFile(topDown, 800, 600, rgb), rgb.size(), false, &rgbBytes},
      {"PPM", PnmFile('6', 800, 600, 255, rgb), rgb.size(), false, &rgbBytes},
      {"JPEG", JpegFile(800, 600, 3, rgbBytes), rgb.size(), true, nullptr},
  };
  for (const auto& c : cases) {
    const std::string path = TempFile(c.file);
    Picture picture;
    std::string error;
    const size_t before = liveBytes.load();
    peakBytes = before;
    const bool read = ReadPicture(path, &picture, &error);
    const size_t peak = peakBytes.load() - before;
    std::remove(path.c_str());
    EXPECT_TRUE(read) << c.name << ": " << error;
    EXPECT_LE(peak, c.pictureBytes + (c.fileHeld ? c.file.size() : 0) + (size_t(1) << 20)) << c.name;
    EXPECT_GE(peak, c.pictureBytes) << c.name;
    if (c.pixels) EXPECT_TRUE(picture.pixels == *c.pixels) << c.name;
  }
}

// Headers that claim large pictures their data cannot hold: refused before the picture is allocated.
TEST(ReadBounds, AClaimTheDataCannotHoldCostsAboutARow) {
  std::vector<uint8_t> bmp = BmpFile(BmpLayout(), 4, 4, std::vector<uint32_t>(48, 1));
  SetLe32(&bmp, 18, 20000), SetLe32(&bmp, 22, 20000);
  BmpLayout rle;
  rle.bitCount = 8, rle.compression = 1, rle.palette = {1, 2, 3};
  std::vector<uint8_t> rleBmp = BmpFile(rle, 4, 4, std::vector<uint32_t>(16, 0));
  SetLe32(&rleBmp, 18, 20000), SetLe32(&rleBmp, 22, 20000);
  rleBmp.resize(rleBmp.size() - 2);  // no end-of-picture mark
  std::vector<uint8_t> jpeg = JpegFile(64, 64, 3, std::vector<uint8_t>(64 * 64 * 3, 128));
  for (size_t at = 2; at + 9 < jpeg.size(); ++at)
    if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xC0) {
      jpeg[at + 5] = 20000 >> 8, jpeg[at + 6] = 20000 & 255, jpeg[at + 7] = 20000 >> 8, jpeg[at + 8] = 20000 & 255;
      break;
    }
  const std::string ppm = "P6\n20000 20000\n255\n", plain = "P3\n20000 20000\n255\n1 2 3 4\n";
  const struct {
    const char* name;
    std::vector<uint8_t> file;
  } cases[] = {
      // 33 KB that deflate could expand to the 32 MB of packed rows claimed (768 MB in colour).
      {"1-bit PNG of 16000 x 16000", PngOf1BitRows(16000, 100, 33000)},
      {"24-bit BMP of 20000 x 20000", bmp},
      {"RLE BMP of 20000 x 20000", rleBmp},
      {"PPM of 20000 x 20000", std::vector<uint8_t>(ppm.begin(), ppm.end())},
      {"plain PPM of 20000 x 20000", std::vector<uint8_t>(plain.begin(), plain.end())},
      {"JPEG of 20000 x 20000", jpeg},
  };
  for (const auto& c : cases) {
    const std::string path = TempFile(c.file);
    bool read = true;
    std::string error;
    const size_t peak = PeakOfRead(path, &read, &error);
    std::remove(path.c_str());
    EXPECT_FALSE(read) << c.name;
    EXPECT_LE(peak, c.file.size() + (size_t(1) << 20)) << c.name << ": " << error;
  }
}

// A picture followed by endless bytes on a pipe: the read ends with the picture, and what the writer
// got into the pipe beyond it is bounded by the pipe and one read step.
TEST(ReadBounds, AnInputIsReadNoFurtherThanItsPicture) {
  signal(SIGPIPE, SIG_IGN);
  std::vector<uint32_t> rgb(size_t(40) * 30 * 3);
  for (size_t n = 0; n < rgb.size(); ++n) rgb[n] = uint32_t(n % 256);
  BmpLayout bmp;
  const struct {
    const char* name;
    std::vector<uint8_t> file;
  } cases[] = {
      {"PNG", PngFile(2, 8, 40, 30, rgb)},
      {"JPEG", JpegFile(40, 30, 3, std::vector<uint8_t>(rgb.begin(), rgb.end()))},
      {"BMP", BmpFile(bmp, 40, 30, rgb)},
      {"PPM", PnmFile('6', 40, 30, 255, rgb)},
      {"plain PPM", PnmFile('3', 40, 30, 255, rgb)},
      {"PAM", PamFile("RGB", 3, 40, 30, 255, rgb)},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::atomic<size_t> extra{0};
    std::thread writer([&] {
      size_t done = 0;
      while (done < c.file.size()) {
        const ssize_t n = write(fds[1], c.file.data() + done, c.file.size() - done);
        if (n <= 0) break;
        done += size_t(n);
      }
      const std::vector<uint8_t> zeros(4096, 0);
      for (;;) {
        const ssize_t n = write(fds[1], zeros.data(), zeros.size());
        if (n <= 0) break;
        extra += size_t(n);
      }
      close(fds[1]);
    });
    Picture picture;
    std::string error;
    const bool read = ReadPicture("/dev/fd/" + std::to_string(fds[0]), &picture, &error);
    close(fds[0]);
    writer.join();
    EXPECT_TRUE(read) << c.name << ": " << error;
    EXPECT_EQ(picture.width, 40) << c.name;
    EXPECT_LE(extra.load(), size_t(2) << 20) << c.name;
  }
}

}  // namespace
