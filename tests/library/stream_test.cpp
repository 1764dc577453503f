// Decoding while the bytes arrive: pieces of any size give the whole file's picture and previews,
// a stream that stops early gives the picture its bytes allow, and misuse is answered with codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/library/library_test_support.h"

namespace {

struct Preview {
  int level, levels;
  unsigned long width, height;
  qv_format format;
  std::vector<uint8_t> pixels;
  bool operator==(const Preview& o) const {
    return level == o.level && levels == o.levels && width == o.width && height == o.height && format == o.format &&
           pixels == o.pixels;
  }
};

int Collect(void* user, const qv_preview* preview) {
  auto* previews = static_cast<std::vector<Preview>*>(user);
  Preview p{preview->level, preview->levels, preview->width, preview->height, preview->format, {}};
  for (unsigned long r = 0; r < preview->height; ++r) {
    const unsigned char* row = preview->pixels + r * preview->stride;
    p.pixels.insert(p.pixels.end(), row, row + preview->stride);
  }
  previews->push_back(std::move(p));
  return 0;
}

struct Settings {
  qv_format format = QV_FORMAT_RGB;
  int palette = 0, dither = 1, threads = 1, scale = 0;
  bool previews = false;
};

void Configure(qv_decoder* decoder, const Settings& settings, std::vector<Preview>* previews) {
  qv_set_palette(decoder, settings.palette, settings.dither);
  qv_set_threads(decoder, settings.threads);
  qv_set_scale(decoder, settings.scale);
  if (settings.previews) qv_set_progress(decoder, Collect, previews);
}

struct Result {
  qv_status status = QV_ERROR_INVALID_ARGUMENT;
  int truncated = -1;
  unsigned long width = 0, height = 0;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> palette;
  std::vector<Preview> previews;
};

Result Keep(qv_decoder* decoder, qv_status status, qv_image& image, std::vector<Preview> previews) {
  Result r;
  r.status = status;
  r.truncated = qv_decoder_truncated(decoder);
  r.previews = std::move(previews);
  if (status == QV_OK) {
    r.width = image.width;
    r.height = image.height;
    r.pixels.assign(image.pixels, image.pixels + image.stride * image.height);
    if (image.has_palette) r.palette.assign(image.palette, image.palette + 768);
    qv_image_free(decoder, &image);
  }
  return r;
}

Result WholeDecode(const std::vector<uint8_t>& file, const Settings& settings) {
  qv_decoder* decoder = qv_decoder_new();
  std::vector<Preview> previews;
  Configure(decoder, settings, &previews);
  qv_image image;
  const qv_status status = qv_decode(decoder, file.data(), file.size(), settings.format, &image);
  Result r = Keep(decoder, status, image, std::move(previews));
  qv_decoder_free(decoder);
  return r;
}

// Feeds the bytes in pieces of `piece` bytes (the last one shorter) and finishes with `flags`.
Result StreamDecode(const std::vector<uint8_t>& file, size_t piece, const Settings& settings, int flags = 0) {
  qv_decoder* decoder = qv_decoder_new();
  std::vector<Preview> previews;
  Configure(decoder, settings, &previews);
  EXPECT_EQ(qv_stream_begin(decoder, settings.format), QV_OK);
  for (size_t at = 0; at < file.size(); at += piece) {
    const qv_status fed = qv_stream_feed(decoder, file.data() + at, std::min(piece, file.size() - at));
    EXPECT_EQ(fed, QV_OK) << "at " << at;
    if (fed != QV_OK) break;
  }
  qv_image image;
  const qv_status status = qv_stream_finish(decoder, flags, &image);
  Result r = Keep(decoder, status, image, std::move(previews));
  qv_decoder_free(decoder);
  return r;
}

bool IsGrey(const Preview& p) {
  if (p.format == QV_FORMAT_GREY) return true;
  const size_t bytes = p.format == QV_FORMAT_RGBA || p.format == QV_FORMAT_BGRA ? 4 : 3;
  const size_t stride = p.pixels.size() / p.height;
  for (unsigned long r = 0; r < p.height; ++r)
    for (unsigned long k = 0; k < p.width; ++k) {
      const uint8_t* px = p.pixels.data() + r * stride + k * bytes;
      if (px[0] != px[1] || px[1] != px[2]) return false;
    }
  return true;
}

bool IsColourFile(const std::vector<uint8_t>& file) {
  qv_info info;
  return qv_get_info(file.data(), file.size(), &info) == QV_OK && info.colour;
}

class StreamPieces : public ::testing::TestWithParam<std::tuple<std::string, size_t>> {};

// Every sample in pieces of 1, 7 and 65536 bytes: the whole file's picture; its previews, each level
// once in order, those of the whole file's decode, after grey ones from plane y for a colour file.
TEST_P(StreamPieces, GiveTheWholeFilesPictureAndPreviews) {
  const auto& [name, piece] = GetParam();
  const std::vector<uint8_t> file = Sample(name);
  Settings settings;
  settings.previews = true;
  const Result whole = WholeDecode(file, settings);
  ASSERT_EQ(whole.status, QV_OK);
  const Result streamed = StreamDecode(file, piece, settings);
  ASSERT_EQ(streamed.status, QV_OK) << name;
  EXPECT_EQ(streamed.truncated, 0) << name;
  EXPECT_EQ(streamed.width, whole.width);
  EXPECT_EQ(streamed.height, whole.height);
  EXPECT_TRUE(streamed.pixels == whole.pixels) << name << " in pieces of " << piece;

  // The colour previews are the whole file's; before them, grey ones in level order from 0.
  ASSERT_GE(streamed.previews.size(), whole.previews.size());
  const size_t grey = streamed.previews.size() - whole.previews.size();
  for (size_t k = 0; k < grey; ++k) {
    EXPECT_EQ(streamed.previews[k].level, int(k)) << name;
    EXPECT_TRUE(IsGrey(streamed.previews[k])) << name << " preview " << k;
    EXPECT_EQ(streamed.previews[k].width, whole.previews[k].width);
  }
  if (!IsColourFile(file) || piece >= file.size()) EXPECT_EQ(grey, 0u) << name;
  if (IsColourFile(file) && piece == 1)
    EXPECT_EQ(grey, whole.previews.size()) << name << ": every level's in grey first";
  for (size_t k = 0; k < whole.previews.size(); ++k)
    EXPECT_TRUE(streamed.previews[grey + k] == whole.previews[k]) << name << " preview " << k;
}

INSTANTIATE_TEST_SUITE_P(Samples, StreamPieces,
                         ::testing::Combine(::testing::ValuesIn(SampleNames()),
                                            ::testing::Values(size_t(1), size_t(7), size_t(65536))),
                         [](const auto& info) {
                           std::string name = std::get<0>(info.param) + "_" + std::to_string(std::get<1>(info.param));
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// The picture of a stream is qv_decode's in every output form: formats, palette with and without
// dithering, threads, reduced sizes, with and without previews.
TEST(Stream, GivesTheWholeDecodesPictureInEveryForm) {
  std::vector<Settings> forms;
  for (qv_format format : {QV_FORMAT_RGB, QV_FORMAT_RGBA, QV_FORMAT_BGR, QV_FORMAT_BGRA, QV_FORMAT_GREY}) {
    Settings s;
    s.format = format;
    forms.push_back(s);
  }
  for (int dither : {0, 1}) {
    Settings s;
    s.format = QV_FORMAT_INDEXED;
    s.palette = 1;
    s.dither = dither;
    forms.push_back(s);
  }
  for (int threads : {3, 0}) {
    Settings s;
    s.threads = threads;
    s.previews = threads == 3;
    forms.push_back(s);
  }
  for (int scale : {1, 2, 11}) {
    Settings s;
    s.scale = scale;
    s.previews = scale == 1;
    s.format = scale == 2 ? QV_FORMAT_BGRA : QV_FORMAT_RGB;
    forms.push_back(s);
  }
  {
    Settings s;
    s.palette = 1;
    s.previews = true;
    forms.push_back(s);
  }
  for (const std::string& name : SampleNames()) {
    const std::vector<uint8_t> file = Sample(name);
    for (size_t n = 0; n < forms.size(); ++n) {
      const Settings& s = forms[n];
      const Result whole = WholeDecode(file, s);
      const Result streamed = StreamDecode(file, 1024, s);
      ASSERT_EQ(streamed.status, whole.status) << name << " form " << n;
      EXPECT_TRUE(streamed.pixels == whole.pixels) << name << " form " << n;
      EXPECT_TRUE(streamed.palette == whole.palette) << name << " form " << n;
      EXPECT_EQ(streamed.previews.size() >= whole.previews.size(), true) << name << " form " << n;
    }
  }
}

// A transfer that stops: with QV_STREAM_ACCEPT_TRUNCATED the picture the bytes allow, with the flag
// (a colour file cut before its colour planes is grey); without it, qv_decode's refusal or picture.
TEST(Stream, CutFileGivesAPictureWhenAsked) {
  const std::vector<uint8_t> file = Sample("astronaut-2.5.cod");
  qv_info info;
  ASSERT_EQ(qv_get_info(file.data(), file.size(), &info), QV_OK);
  ASSERT_EQ(info.colour, 1);
  for (size_t keep : {size_t(2000), file.size() / 4, file.size() / 2, file.size() - 1500, file.size() - 1}) {
    const std::vector<uint8_t> cut(file.begin(), file.begin() + std::ptrdiff_t(keep));
    Settings settings;
    const Result refused = StreamDecode(cut, 4096, settings);
    const Result whole = WholeDecode(cut, settings);
    EXPECT_EQ(refused.status, whole.status) << keep;
    EXPECT_TRUE(refused.pixels == whole.pixels) << keep;
    const Result shown = StreamDecode(cut, 4096, settings, QV_STREAM_ACCEPT_TRUNCATED);
    ASSERT_EQ(shown.status, QV_OK) << keep;
    EXPECT_EQ(shown.truncated, 1) << keep;
    EXPECT_EQ(shown.width, info.width);
    EXPECT_EQ(shown.height, info.height);
    if (whole.status == QV_OK) EXPECT_TRUE(shown.pixels == whole.pixels) << keep;
    if (keep <= file.size() / 4) {
      Preview all{0, 0, shown.width, shown.height, QV_FORMAT_RGB, shown.pixels};
      EXPECT_TRUE(IsGrey(all)) << keep << ": only plane y has arrived";
    }
  }
  // No picture without a header and the start of plane y.
  const std::vector<uint8_t> header(file.begin(), file.begin() + 100);
  EXPECT_EQ(StreamDecode(header, 10, Settings(), QV_STREAM_ACCEPT_TRUNCATED).status, QV_ERROR_TRUNCATED);
  EXPECT_EQ(StreamDecode({}, 10, Settings(), QV_STREAM_ACCEPT_TRUNCATED).status, QV_ERROR_TRUNCATED);
}

struct Reentry {
  qv_decoder* decoder;
  const std::vector<uint8_t>* file;
  std::vector<qv_status> answers;
  int stopAt = -1;
  int calls = 0;
};

int CallBackIn(void* user, const qv_preview*) {
  auto* r = static_cast<Reentry*>(user);
  qv_image image;
  r->answers.push_back(qv_stream_feed(r->decoder, r->file->data(), 10));
  r->answers.push_back(qv_stream_finish(r->decoder, 0, &image));
  r->answers.push_back(qv_stream_begin(r->decoder, QV_FORMAT_RGB));
  r->answers.push_back(qv_decode(r->decoder, r->file->data(), r->file->size(), QV_FORMAT_RGB, &image));
  r->answers.push_back(qv_stream_cancel(r->decoder));
  // Another decoder works here.
  qv_decoder* other = qv_decoder_new();
  r->answers.push_back(
      qv_decode(other, r->file->data(), r->file->size(), QV_FORMAT_RGB, &image) == QV_OK ? QV_OK : QV_ERROR_BAD_HEADER);
  qv_image_free(other, &image);
  qv_decoder_free(other);
  return r->calls++ == r->stopAt;
}

// Calls in the wrong order or from inside the stream's callback are answered with codes.
TEST(Stream, MisuseIsAnsweredWithCodes) {
  const std::vector<uint8_t> file = Sample("chelsea-odd-2.5.cod");
  qv_decoder* decoder = qv_decoder_new();
  qv_image image;
  EXPECT_EQ(qv_stream_feed(decoder, file.data(), 10), QV_ERROR_INVALID_ARGUMENT) << "no stream";
  EXPECT_EQ(qv_stream_finish(decoder, 0, &image), QV_ERROR_INVALID_ARGUMENT) << "no stream";
  EXPECT_EQ(qv_stream_begin(decoder, qv_format(9)), QV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qv_stream_begin(nullptr, QV_FORMAT_RGB), QV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qv_stream_feed(nullptr, file.data(), 1), QV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qv_stream_finish(nullptr, 0, &image), QV_ERROR_INVALID_ARGUMENT);
  qv_info info;
  EXPECT_EQ(qv_stream_info(decoder, &info), QV_ERROR_INVALID_ARGUMENT);

  ASSERT_EQ(qv_stream_begin(decoder, QV_FORMAT_RGB), QV_OK);
  EXPECT_EQ(qv_stream_feed(decoder, nullptr, 5), QV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qv_stream_feed(decoder, nullptr, 0), QV_OK);
  EXPECT_EQ(qv_stream_feed(decoder, file.data(), 30), QV_OK);
  EXPECT_EQ(qv_stream_info(decoder, &info), QV_ERROR_TRUNCATED);
  EXPECT_EQ(qv_decode(decoder, file.data(), file.size(), QV_FORMAT_RGB, &image), QV_ERROR_BUSY)
      << "the decoder is decoding a stream";
  EXPECT_EQ(qv_set_palette(decoder, 1, 1), QV_ERROR_BUSY) << "the stream's settings stay";
  EXPECT_EQ(qv_stream_feed(decoder, file.data() + 30, 2000), QV_OK);
  ASSERT_EQ(qv_stream_info(decoder, &info), QV_OK);
  EXPECT_EQ(info.width, 451u);
  EXPECT_EQ(qv_stream_finish(decoder, 2, &image), QV_ERROR_INVALID_ARGUMENT) << "unknown flags";
  EXPECT_EQ(qv_stream_finish(decoder, 0, nullptr), QV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(qv_stream_feed(decoder, file.data() + 2030, file.size() - 2030), QV_OK) << "the stream goes on";
  ASSERT_EQ(qv_stream_finish(decoder, 0, &image), QV_OK);
  qv_image_free(decoder, &image);
  EXPECT_EQ(qv_stream_feed(decoder, file.data(), 1), QV_ERROR_INVALID_ARGUMENT) << "after finish";
  EXPECT_EQ(qv_stream_finish(decoder, 0, &image), QV_ERROR_INVALID_ARGUMENT) << "after finish";

  // A fault stays with the stream until it ends.
  const char notCod[] = "GIF89a and more bytes";
  ASSERT_EQ(qv_stream_begin(decoder, QV_FORMAT_RGB), QV_OK);
  EXPECT_EQ(qv_stream_feed(decoder, reinterpret_cast<const unsigned char*>(notCod), 4), QV_OK);
  EXPECT_EQ(qv_stream_feed(decoder, reinterpret_cast<const unsigned char*>(notCod) + 4, 6), QV_ERROR_NOT_COD);
  EXPECT_EQ(qv_stream_feed(decoder, file.data(), file.size()), QV_ERROR_NOT_COD);
  EXPECT_EQ(qv_stream_info(decoder, &info), QV_ERROR_NOT_COD);
  EXPECT_EQ(qv_stream_finish(decoder, QV_STREAM_ACCEPT_TRUNCATED, &image), QV_ERROR_NOT_COD);
  EXPECT_NE(qv_decoder_message(decoder), nullptr);

  // From inside the callback: the stream refuses, another decoder works, a stop ends the stream.
  Reentry reentry{decoder, &file, {}, 1};
  qv_set_progress(decoder, CallBackIn, &reentry);
  ASSERT_EQ(qv_stream_begin(decoder, QV_FORMAT_RGB), QV_OK);
  EXPECT_EQ(qv_stream_feed(decoder, file.data(), file.size()), QV_ERROR_STOPPED);
  ASSERT_EQ(reentry.answers.size(), 12u);
  for (size_t k = 0; k < reentry.answers.size(); ++k)
    EXPECT_EQ(reentry.answers[k], k % 6 == 5 ? QV_OK : QV_ERROR_BUSY) << k;
  EXPECT_EQ(qv_stream_finish(decoder, 0, &image), QV_ERROR_STOPPED);
  // The decoder is whole afterwards.
  qv_set_progress(decoder, nullptr, nullptr);
  ASSERT_EQ(qv_decode(decoder, file.data(), file.size(), QV_FORMAT_RGB, &image), QV_OK);
  qv_image_free(decoder, &image);
  // A stream dropped half-way leaves nothing behind.
  CountingAllocator counting;
  const qv_allocator allocator = counting.Interface();
  qv_decoder* counted = qv_decoder_new_with_allocator(&allocator);
  ASSERT_EQ(qv_stream_begin(counted, QV_FORMAT_RGB), QV_OK);
  EXPECT_EQ(qv_stream_feed(counted, file.data(), file.size() / 2), QV_OK);
  EXPECT_EQ(qv_stream_cancel(counted), QV_OK);
  EXPECT_EQ(counting.live, 1) << "the decoder alone";
  ASSERT_EQ(qv_stream_begin(counted, QV_FORMAT_RGB), QV_OK);
  EXPECT_EQ(qv_stream_feed(counted, file.data(), file.size() / 2), QV_OK);
  qv_decoder_free(counted);
  EXPECT_EQ(counting.live, 0);
  qv_decoder_free(decoder);
}

}  // namespace

namespace {

// Every allocation of a stream fails in turn (colour with previews, grey, a restart stream): each
// failure ends the stream with QV_ERROR_OUT_OF_MEMORY from the call that met it on, and nothing is
// left but the decoder; with enough allocations the stream gives the whole file's picture.
TEST(Stream, EachFailedAllocationEndsTheStreamCleanly) {
  for (const char* name : {"chelsea-odd-2.5.cod", "page-grey-2.4.cod", "color-restart-2.5.cod"}) {
    const std::vector<uint8_t> file = Sample(name);
    Settings settings;
    settings.previews = true;
    const Result whole = WholeDecode(file, settings);
    ASSERT_EQ(whole.status, QV_OK);
    bool succeeded = false;
    for (long failFrom = 1; failFrom < 400 && !succeeded; ++failFrom) {
      CountingAllocator counting;
      const qv_allocator allocator = counting.Interface();
      qv_decoder* decoder = qv_decoder_new_with_allocator(&allocator);
      ASSERT_NE(decoder, nullptr);
      std::vector<Preview> previews;
      Configure(decoder, settings, &previews);
      counting.failFrom = failFrom;
      const qv_status begun = qv_stream_begin(decoder, settings.format);
      qv_status fault = begun;
      for (size_t at = 0; fault == QV_OK && at < file.size(); at += 1024)
        fault = qv_stream_feed(decoder, file.data() + at, std::min<size_t>(1024, file.size() - at));
      qv_image image;
      // A stream that could not begin is no stream to finish.
      const qv_status finished = begun == QV_OK ? qv_stream_finish(decoder, 0, &image) : begun;
      if (finished == QV_OK) {
        succeeded = true;
        EXPECT_TRUE(std::equal(whole.pixels.begin(), whole.pixels.end(), image.pixels)) << name;
        qv_image_free(decoder, &image);
      } else {
        EXPECT_EQ(finished, QV_ERROR_OUT_OF_MEMORY) << name << " failing from allocation " << failFrom;
        if (fault != QV_OK) EXPECT_EQ(finished, fault) << "the feed's fault stays with the stream";
        EXPECT_EQ(counting.live, 1) << name << " failing from allocation " << failFrom << ": the decoder alone";
      }
      qv_decoder_free(decoder);
      EXPECT_EQ(counting.live, 0) << name;
    }
    EXPECT_TRUE(succeeded) << name;
  }
}

}  // namespace
