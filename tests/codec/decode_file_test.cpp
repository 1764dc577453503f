// The module's decode of a file on disk: size limit, early exits, DIB layout.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "plugin/decode_file.h"
#include "decode/module_record.h"
#include "codec/codec.h"
#include "platform/headless/test_hooks.h"
#include "reconstruct/reconstruct.h"
#include "tests/support/cod_builder.h"

using namespace quorvane;

namespace {

std::string WriteTemp(const std::vector<uint8_t>& bytes) {
  char name[] = "/tmp/cod-test-XXXXXX";
  const int fd = mkstemp(name);
  std::FILE* f = fdopen(fd, "wb");
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return name;
}

// A grey 2.5 file padded after its stream to exactly `size` bytes.
std::vector<uint8_t> GreyFileOfSize(size_t size) {
  CodSpec spec;
  spec.width = 6;
  spec.height = 4;
  spec.levels = 0;
  spec.planes[0].levelOffset = 77;
  std::vector<uint8_t> file = BuildCod(spec);
  file.resize(size, 0x55);
  return file;
}

int DecodeFromDisk(const std::vector<uint8_t>& file, std::vector<uint8_t>* dib) {
  const std::string path = WriteTemp(file);
  std::vector<uint8_t> buffer(file.size() + 2048, 0);
  dib->assign(40 + 1024 + 4 * 8 + 2048, 0);
  const int result = DecodeFile({path.c_str(), buffer.data(), buffer.size(), dib->data(), dib->size(), 8, 1, 1, nullptr});
  std::remove(path.c_str());
  EXPECT_EQ(HeadlessLiveGlobalBlocks(), 0u);
  return result;
}

TEST(DecodeFile, SizeLimitIs80000Bytes) {
  paletteDisplay = 0;
  std::vector<uint8_t> dib;
  ASSERT_EQ(DecodeFromDisk(GreyFileOfSize(79999), &dib), 0);
  BITMAPINFOHEADER header;
  std::memcpy(&header, dib.data(), sizeof header);
  EXPECT_EQ(header.biWidth, 6);
  EXPECT_EQ(header.biHeight, 4);
  EXPECT_EQ(header.biBitCount, 8);
  EXPECT_EQ(dib[40 + 4 * 200 + 0], 200) << "grey ramp colour table";
  EXPECT_EQ(dib[1064], 77);
  EXPECT_EQ(DecodeFromDisk(GreyFileOfSize(80000), &dib), 1);
}

TEST(DecodeFile, EarlyExitsFail) {
  std::vector<uint8_t> buffer(4096, 0), dib(4096, 0);
  EXPECT_EQ(DecodeFile({"/nonexistent/file.cod", buffer.data(), buffer.size(), dib.data(), dib.size(), 8, 0, 0, nullptr}), 1);
  EXPECT_EQ(DecodeFile({"/tmp", buffer.data(), buffer.size(), nullptr, 0, 8, 0, 0, nullptr}), 1);
  const std::string empty = WriteTemp({});
  EXPECT_EQ(DecodeFile({empty.c_str(), buffer.data(), buffer.size(), dib.data(), dib.size(), 8, 0, 0, nullptr}), 1);
  std::remove(empty.c_str());
  EXPECT_EQ(HeadlessLiveGlobalBlocks(), 0u);
}

TEST(DecodeFile, ColourOnTrueColourDisplayHasNoColourTable) {
  paletteDisplay = 0;
  CodSpec spec;
  spec.colourType = 62;
  spec.width = 5;
  spec.height = 2;
  spec.levels = 0;
  spec.planes[0].levelOffset = 90;
  const std::string path = WriteTemp(BuildCod(spec));
  std::vector<uint8_t> buffer(4096, 0), dib(40 + 16 * 2 + 2048, 0);
  ASSERT_EQ(DecodeFile({path.c_str(), buffer.data(), buffer.size(), dib.data(), dib.size(), 24, 1, 0, nullptr}), 0);
  std::remove(path.c_str());
  EXPECT_EQ(TheDecoder.dither, 0) << "dithering only on palette displays";
  BITMAPINFOHEADER header;
  std::memcpy(&header, dib.data(), sizeof header);
  EXPECT_EQ(header.biBitCount, 24);
  for (int k = 0; k < 15; ++k) EXPECT_EQ(dib[40 + k], 90);
  EXPECT_EQ(dib[40 + 15], 0);
  EXPECT_EQ(dib[40 + 16], 90);
}

// The buffers come from an earlier look at the file: a file that has grown or changed its size since
// is refused instead of being read or decoded past them.
TEST(DecodeFile, RefusesWhatNoLongerFitsItsBuffers) {
  paletteDisplay = 0;
  const std::vector<uint8_t> file = GreyFileOfSize(3000);
  const std::string path = WriteTemp(file);
  std::vector<uint8_t> shortBuffer(file.size() + 2047, 0), buffer(file.size() + 2048, 0);
  std::vector<uint8_t> dib(40 + 1024 + 8 * 4, 0);
  EXPECT_EQ(DecodeFile({path.c_str(), shortBuffer.data(), shortBuffer.size(), dib.data(), dib.size(), 8, 0, 0, nullptr}), 1);
  EXPECT_EQ(DecodeFile({path.c_str(), buffer.data(), buffer.size(), dib.data(), dib.size() - 1, 8, 0, 0, nullptr}), 1);
  EXPECT_EQ(DecodeFile({path.c_str(), buffer.data(), buffer.size(), dib.data(), dib.size(), 8, 0, 0, nullptr}), 0);
  std::remove(path.c_str());
  EXPECT_EQ(HeadlessLiveGlobalBlocks(), 0u);
}

}  // namespace
