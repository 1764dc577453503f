// The truncation flag: a decode of a cut file that returns QV_OK without it has the whole file's
// pixels, whatever followed the bytes given; the whole file never has it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/library/library_test_support.h"

namespace {

struct Outcome {
  qv_status status;
  int truncated;
  std::vector<uint8_t> pixels;
};

// qv_decode of the first `size` bytes, or the stream of them finished with the truncated picture
// accepted. `scale` decodes every coefficient but reconstructs little: the flag is the same.
Outcome DecodePrefix(qv_decoder* decoder, const std::vector<uint8_t>& file, size_t size, bool stream, int scale) {
  qv_set_scale(decoder, scale);
  qv_image image;
  qv_status status;
  if (stream) {
    qv_stream_begin(decoder, QV_FORMAT_RGB);
    qv_stream_feed(decoder, file.data(), size);
    status = qv_stream_finish(decoder, QV_STREAM_ACCEPT_TRUNCATED, &image);
  } else {
    status = qv_decode(decoder, file.data(), size, QV_FORMAT_RGB, &image);
  }
  Outcome outcome{status, qv_decoder_truncated(decoder), {}};
  if (status == QV_OK) {
    outcome.pixels.assign(image.pixels, image.pixels + image.stride * image.height);
    qv_image_free(decoder, &image);
  }
  return outcome;
}

// Where cutting a file matters most, every cut: within 160 bytes of the start of every plane
// section and restart stream (the stream before it ends there, its code register's lookahead
// reaching into it) and of the end; elsewhere 320 cuts spread evenly, and the cuts that a test of
// the lookahead alone let through. Every cut of every sample would take some 20 minutes under the
// sanitizers (camera-grey alone decodes 79 000 of them); these take about 25 seconds.
std::vector<size_t> Cuts(const std::vector<uint8_t>& file, const std::vector<size_t>& known) {
  std::set<size_t> cuts(known.begin(), known.end());
  // Where what the header check says changes: the end of the header, the start of each plane
  // section and of each restart stream; and the end of the file.
  std::vector<size_t> boundaries = {file.size()};
  const char* said = nullptr;
  for (size_t at = 1; at < file.size(); ++at) {
    qv_info info;
    qv_get_info(file.data(), at, &info);
    if (info.reason != said) boundaries.push_back(at);
    said = info.reason;
    if (!said) break;
  }
  for (size_t boundary : boundaries)
    for (size_t at = boundary > 160 ? boundary - 160 : 1; at <= boundary + 160 && at < file.size(); ++at)
      cuts.insert(at);
  const size_t stride = std::max<size_t>(file.size() / 320, 1);
  for (size_t at = stride; at < file.size(); at += stride) cuts.insert(at);
  return std::vector<size_t>(cuts.begin(), cuts.end());
}

class TruncationFlag : public ::testing::TestWithParam<std::string> {};

TEST_P(TruncationFlag, WithoutItTheCutGivesTheWholeFilesPixels) {
  const std::string name = GetParam();
  const std::vector<uint8_t> file = Sample(name);
  qv_info info;
  ASSERT_EQ(qv_get_info(file.data(), file.size(), &info), QV_OK);
  // Cuts that a test of the code register's lookahead alone let through.
  std::vector<size_t> known;
  if (name == "chelsea-odd-2.5.cod") known = {16532, 16864};
  if (name == "astronaut-2.3.cod") known = {35854};
  qv_decoder* decoder = qv_decoder_new();
  const Outcome whole = DecodePrefix(decoder, file, file.size(), false, 0);
  ASSERT_EQ(whole.status, QV_OK);
  EXPECT_EQ(whole.truncated, 0) << "the whole file";
  const Outcome streamedWhole = DecodePrefix(decoder, file, file.size(), true, 0);
  EXPECT_EQ(streamedWhole.truncated, 0) << "the whole file as a stream";
  EXPECT_TRUE(streamedWhole.pixels == whole.pixels);

  // Three threads decode the planes' streams on threads of their own: the same flag.
  qv_decoder* threaded = qv_decoder_new();
  ASSERT_EQ(qv_set_threads(threaded, 3), QV_OK);
  int flagged = 0;
  const std::vector<size_t> cuts = Cuts(file, known);
  for (size_t k = 0; k < cuts.size(); ++k) {
    const size_t cut = cuts[k];
    // Every cut through qv_decode; every fourth also as a stream that accepts the cut.
    for (bool stream : {false, true}) {
      if (stream && k % 4 != 0) continue;
      const Outcome coarse = DecodePrefix(decoder, file, cut, stream, info.levels);
      if (!stream && k % 8 == 1) {
        const Outcome three = DecodePrefix(threaded, file, cut, false, info.levels);
        EXPECT_EQ(three.status, coarse.status) << name << " cut at " << cut << " on three threads";
        EXPECT_EQ(three.truncated, coarse.truncated) << name << " cut at " << cut << " on three threads";
      }
      if (coarse.status != QV_OK) {
        EXPECT_EQ(coarse.status, QV_ERROR_TRUNCATED) << name << " cut at " << cut;
        continue;
      }
      if (coarse.truncated) {
        ++flagged;
        continue;
      }
      const Outcome full = DecodePrefix(decoder, file, cut, stream, 0);
      EXPECT_EQ(full.truncated, 0);
      EXPECT_TRUE(full.pixels == whole.pixels)
          << name << " cut at " << cut << (stream ? " as a stream" : "") << " decodes without the flag to other pixels";
    }
  }
  EXPECT_GT(flagged, 0) << name;
  qv_decoder_free(threaded);
  qv_decoder_free(decoder);
}

INSTANTIATE_TEST_SUITE_P(Samples, TruncationFlag, ::testing::ValuesIn(SampleNames()), [](const auto& info) {
  std::string name = info.param;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

}  // namespace
