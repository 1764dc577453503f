// The interface's contracts under any use: the memory limit as a hard cap on what the decoder holds
// through its allocator, calls from inside the progress callback, arguments outside their values,
// the thread count of 0 under the process's affinity, and previews in the decode's output form.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/library/library_test_support.h"

extern "C" {
// tests/library/c_calls.c: calls that pass plain ints where the interface has enums, as C may.
qv_status DecodeWithFormatValue(qv_decoder* decoder, const unsigned char* data, size_t size, int format,
                                qv_image* image);
qv_status DecodeIntoWithFormatValue(qv_decoder* decoder, const unsigned char* data, size_t size, int format,
                                    unsigned char* out, size_t stride, size_t out_size);
const char* StatusMessageOfValue(int status);
}

namespace {

enum class Call { kDecodeInto, kDecode, kStream };

struct Mode {
  const char* name;
  int palette;
  bool previews;
  int threads;
  Call call;  // qv_decode_into; qv_decode and its picture; qv_stream_* fed 1 KiB pieces
};

const Mode kModes[] = {
    {"plain", 0, false, 1, Call::kDecodeInto},
    {"previews", 0, true, 1, Call::kDecodeInto},
    {"palette", 1, false, 1, Call::kDecodeInto},
    {"palette with previews", 1, true, 1, Call::kDecodeInto},
    {"3 threads", 0, false, 3, Call::kDecodeInto},
    {"3 threads, palette, previews", 1, true, 3, Call::kDecodeInto},
    {"qv_decode", 0, false, 1, Call::kDecode},
    {"qv_decode, palette, previews, 3 threads", 1, true, 3, Call::kDecode},
    {"stream with previews", 0, true, 1, Call::kStream},
    {"stream, palette, 3 threads", 1, false, 3, Call::kStream},
};

int IgnorePreview(void*, const qv_preview*) { return 0; }

struct Outcome {
  qv_status status;
  size_t peak;  // the most bytes the allocator had out at once, the decoder's record included
  std::vector<uint8_t> pixels;
};

// One decode of `file` in `mode` on a fresh decoder whose memory limit is `cap` (0: the default).
Outcome DecodeCapped(const std::vector<uint8_t>& file, const Mode& mode, size_t cap) {
  CountingAllocator counting;
  const qv_allocator allocator = counting.Interface();
  qv_decoder* decoder = qv_decoder_new_with_allocator(&allocator);
  EXPECT_EQ(qv_set_limits(decoder, 0, cap), QV_OK);
  qv_set_palette(decoder, mode.palette, 1);
  qv_set_threads(decoder, mode.threads);
  if (mode.previews) qv_set_progress(decoder, IgnorePreview, nullptr);
  unsigned long width = 0, height = 0;
  qv_output_size(decoder, file.data(), file.size(), &width, &height);
  Outcome run{QV_OK, 0, {}};
  if (mode.call == Call::kDecodeInto) {
    run.pixels.resize(size_t(width) * height * 3);
    run.status = qv_decode_into(decoder, file.data(), file.size(), QV_FORMAT_RGB, run.pixels.data(), width * 3,
                                run.pixels.size(), nullptr);
  } else {
    qv_image image;
    if (mode.call == Call::kDecode) {
      run.status = qv_decode(decoder, file.data(), file.size(), QV_FORMAT_RGB, &image);
    } else {
      run.status = qv_stream_begin(decoder, QV_FORMAT_RGB);
      for (size_t at = 0; at < file.size() && run.status == QV_OK; at += 1024)
        run.status = qv_stream_feed(decoder, file.data() + at, std::min<size_t>(1024, file.size() - at));
      const qv_status finished = qv_stream_finish(decoder, 0, &image);
      if (run.status == QV_OK) run.status = finished;
    }
    if (run.status == QV_OK) run.pixels.assign(image.pixels, image.pixels + image.stride * image.height);
    if (run.status == QV_OK) qv_image_free(decoder, &image);
  }
  if (run.status != QV_OK) {
    run.pixels.clear();
    EXPECT_EQ(counting.live, 1) << "a failed decode leaves only the decoder";
  }
  qv_decoder_free(decoder);
  EXPECT_EQ(counting.live, 0);
  run.peak = counting.peakBytes;
  return run;
}

// Every sample in every mode, under caps from its own unlimited peak down to a sixteenth of it: the
// allocator never has more out than the cap, success or not; a refusal is the limit's code; a
// decode that succeeds gives the unlimited decode's pixels.
TEST(MemoryCap, NoDecodeEverHoldsMoreThanTheLimit) {
  for (const std::string& name : SampleNames()) {
    const std::vector<uint8_t> file = Sample(name);
    for (const Mode& mode : kModes) {
      const Outcome unlimited = DecodeCapped(file, mode, 0);
      ASSERT_EQ(unlimited.status, QV_OK) << name << ", " << mode.name;
      bool refused = false;
      for (size_t cap : {unlimited.peak, unlimited.peak - 1, unlimited.peak - unlimited.peak / 16, unlimited.peak * 3 / 4, unlimited.peak / 2,
                         unlimited.peak / 16}) {
        const Outcome capped = DecodeCapped(file, mode, cap);
        EXPECT_LE(capped.peak, cap) << name << ", " << mode.name << ", cap " << cap;
        if (capped.status == QV_OK) {
          EXPECT_EQ(capped.pixels, unlimited.pixels) << name << ", " << mode.name << ", cap " << cap;
        } else {
          EXPECT_EQ(capped.status, QV_ERROR_LIMIT) << name << ", " << mode.name << ", cap " << cap;
          refused = true;
        }
      }
      EXPECT_TRUE(refused) << name << ", " << mode.name << ": no cap was low enough to refuse the decode";
    }
  }
}

// One decoder through every sample in turn, each picture kept until the next is decoded: the
// blocks it keeps between decodes and the pictures it hands out count under the cap too, and
// qv_image_free and qv_decoder_trim give their bytes back.
TEST(MemoryCap, HoldsAcrossASequenceOfFilesWithKeptBlocksAndPictures) {
  const std::vector<std::string> names = SampleNames();
  size_t freePeak = 0;
  for (int pass = 0; pass < 2; ++pass) {
    CountingAllocator counting;
    const qv_allocator allocator = counting.Interface();
    qv_decoder* decoder = qv_decoder_new_with_allocator(&allocator);
    const size_t record = counting.liveBytes;
    const size_t cap = pass == 0 ? 0 : freePeak * 2 / 3;
    qv_set_limits(decoder, 0, cap);
    qv_set_threads(decoder, 3);
    qv_image previous{};
    int decoded = 0;
    for (int round = 0; round < 2; ++round) {
      for (const std::string& name : names) {
        const std::vector<uint8_t> file = Sample(name);
        qv_image image;
        const qv_status status = qv_decode(decoder, file.data(), file.size(), QV_FORMAT_RGBA, &image);
        if (pass == 0) {
          ASSERT_EQ(status, QV_OK) << name;
        } else {
          EXPECT_LE(counting.peakBytes, cap) << name;
          if (status != QV_OK) EXPECT_EQ(status, QV_ERROR_LIMIT) << name;
        }
        if (status == QV_OK) ++decoded;
        qv_image_free(decoder, &previous);
        previous = image;
      }
    }
    if (pass == 1) EXPECT_GT(decoded, 0) << "the cap let no file through";
    // The last picture goes back at once; the kept blocks on qv_decoder_trim.
    const size_t before = counting.liveBytes;
    const size_t picture = previous.pixels ? previous.stride * previous.height : 0;
    qv_image_free(decoder, &previous);
    EXPECT_LE(counting.liveBytes + picture, before) << "qv_image_free kept the picture";
    EXPECT_EQ(qv_decoder_trim(decoder), QV_OK);
    EXPECT_EQ(counting.liveBytes, record) << "after qv_decoder_trim only the decoder's record is held";
    EXPECT_EQ(counting.live, 1);
    freePeak = counting.peakBytes;
    qv_decoder_free(decoder);
    EXPECT_EQ(counting.live, 0);
  }
}

// A picture of 1 MiB or more, which the decoder would keep for reuse were it a working block,
// goes back to the caller on qv_image_free.
TEST(MemoryCap, ImageFreeGivesALargePictureBack) {
  const std::vector<uint8_t> file = Sample("astronaut-2.5.cod");
  CountingAllocator counting;
  const qv_allocator allocator = counting.Interface();
  qv_decoder* decoder = qv_decoder_new_with_allocator(&allocator);
  qv_image image;
  ASSERT_EQ(qv_decode(decoder, file.data(), file.size(), QV_FORMAT_RGBA, &image), QV_OK);
  ASSERT_GE(image.stride * image.height, size_t(1) << 20);
  qv_decoder_trim(decoder);
  const long live = counting.live;
  qv_image_free(decoder, &image);
  EXPECT_EQ(counting.live, live - 1);
  EXPECT_EQ(counting.live, 1);
  qv_decoder_free(decoder);
}

// What the callback does to its own decoder, and what it gets back.
struct Nested {
  qv_decoder* self = nullptr;
  const std::vector<uint8_t>* file = nullptr;
  std::vector<std::string> faults;
  std::vector<uint8_t> otherPixels;  // the picture another decoder decoded inside the callback
  int calls = 0;
};

void ExpectBusy(Nested* n, qv_status status, const char* call) {
  if (status != QV_ERROR_BUSY) n->faults.push_back(std::string(call) + " gave " + qv_status_message(status));
}

int CallBackIn(void* user, const qv_preview* preview) {
  auto* n = static_cast<Nested*>(user);
  qv_decoder* d = n->self;
  const std::vector<uint8_t>& file = *n->file;
  ++n->calls;
  ExpectBusy(n, qv_set_progress(d, nullptr, nullptr), "qv_set_progress(null)");
  ExpectBusy(n, qv_set_progress(d, CallBackIn, user), "qv_set_progress");
  ExpectBusy(n, qv_set_palette(d, 1, 0), "qv_set_palette");
  ExpectBusy(n, qv_set_scale(d, 2), "qv_set_scale");
  ExpectBusy(n, qv_set_threads(d, 2), "qv_set_threads");
  ExpectBusy(n, qv_set_limits(d, 1, 1), "qv_set_limits");
  ExpectBusy(n, qv_decoder_trim(d), "qv_decoder_trim");
  qv_image image;
  ExpectBusy(n, qv_decode(d, file.data(), file.size(), QV_FORMAT_RGB, &image), "qv_decode");
  std::vector<uint8_t> rows(size_t(preview->width) * preview->height * 4);
  ExpectBusy(n, qv_decode_into(d, file.data(), file.size(), QV_FORMAT_RGBA, rows.data(), preview->width * 4,
                               rows.size(), nullptr),
             "qv_decode_into");
  qv_decoder_free(d);  // ignored while the decoder decodes
  unsigned long width = 0, height = 0;
  if (qv_output_size(d, file.data(), file.size(), &width, &height) != QV_OK || width == 0)
    n->faults.push_back("qv_output_size failed inside the callback");
  // Another decoder works here, with previews of its own.
  if (n->calls == 1) {
    qv_decoder* other = qv_decoder_new();
    qv_set_progress(other, IgnorePreview, nullptr);
    qv_set_threads(other, 2);
    if (qv_decode(other, file.data(), file.size(), QV_FORMAT_RGB, &image) == QV_OK) {
      n->otherPixels.assign(image.pixels, image.pixels + image.stride * image.height);
      qv_image_free(other, &image);
    }
    qv_decoder_free(other);
  }
  return 0;
}

TEST(Reentrancy, CallsOnADecoderFromItsOwnCallbackAreBusyAndOthersWork) {
  for (const char* name : {"chelsea-odd-2.5.cod", "page-grey-2.4.cod"}) {
    const std::vector<uint8_t> file = Sample(name);
    const std::vector<uint8_t> expected = Decode(file, QV_FORMAT_RGB);
    for (int threads : {1, 3}) {
      Nested nested;
      nested.file = &file;
      qv_decoder* decoder = qv_decoder_new();
      nested.self = decoder;
      qv_set_threads(decoder, threads);
      ASSERT_EQ(qv_set_progress(decoder, CallBackIn, &nested), QV_OK);
      qv_image image;
      ASSERT_EQ(qv_decode(decoder, file.data(), file.size(), QV_FORMAT_RGB, &image), QV_OK) << name;
      EXPECT_GT(nested.calls, 1) << name;
      for (const std::string& fault : nested.faults) ADD_FAILURE() << name << ", " << threads << " threads: " << fault;
      EXPECT_EQ(std::vector<uint8_t>(image.pixels, image.pixels + image.stride * image.height), expected)
          << name << ": the settings changed in the callback must not reach the decode";
      EXPECT_EQ(nested.otherPixels, expected) << name << ": the decode of another decoder inside the callback";
      qv_image_free(decoder, &image);
      // Afterwards the decoder takes settings again, and its callback still is the one it had.
      EXPECT_EQ(qv_set_progress(decoder, nullptr, nullptr), QV_OK);
      EXPECT_EQ(qv_decoder_trim(decoder), QV_OK);
      qv_decoder_free(decoder);
    }
  }
}

// Values outside the ones each argument takes are refused with QV_ERROR_INVALID_ARGUMENT and change
// nothing: the decode that follows is the one of the settings before.
TEST(Arguments, UnknownValuesAreRefusedAndChangeNothing) {
  const std::vector<uint8_t> file = Sample("chelsea-odd-2.5.cod");
  const std::vector<uint8_t> expected = Decode(file, QV_FORMAT_RGB);
  qv_decoder* decoder = qv_decoder_new();
  const struct {
    const char* call;
    qv_status status;
  } refusals[] = {
      {"qv_set_palette(2, 1)", qv_set_palette(decoder, 2, 1)},
      {"qv_set_palette(1, -1)", qv_set_palette(decoder, 1, -1)},
      {"qv_set_palette(-1, 0)", qv_set_palette(decoder, -1, 0)},
      {"qv_set_scale(-1)", qv_set_scale(decoder, -1)},
      {"qv_set_scale(11)", qv_set_scale(decoder, 11)},
      {"qv_set_scale(INT_MIN)", qv_set_scale(decoder, -2147483647 - 1)},
      {"qv_set_threads(-1)", qv_set_threads(decoder, -1)},
      {"qv_set_palette(null)", qv_set_palette(nullptr, 1, 1)},
      {"qv_set_scale(null)", qv_set_scale(nullptr, 1)},
      {"qv_set_threads(null)", qv_set_threads(nullptr, 1)},
      {"qv_set_limits(null)", qv_set_limits(nullptr, 1, 1)},
      {"qv_set_progress(null)", qv_set_progress(nullptr, IgnorePreview, nullptr)},
      {"qv_decoder_trim(null)", qv_decoder_trim(nullptr)},
  };
  for (const auto& r : refusals) EXPECT_EQ(r.status, QV_ERROR_INVALID_ARGUMENT) << r.call;
  std::vector<uint8_t> out(expected.size());
  for (int format : {6, 7, 8, -1, 255, 1 << 20, -2147483647 - 1}) {
    qv_image image;
    EXPECT_EQ(DecodeWithFormatValue(decoder, file.data(), file.size(), format, &image), QV_ERROR_INVALID_ARGUMENT)
        << format;
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(DecodeIntoWithFormatValue(decoder, file.data(), file.size(), format, out.data(), out.size(), out.size()),
              QV_ERROR_INVALID_ARGUMENT)
        << format;
    EXPECT_NE(qv_decoder_message(decoder), nullptr);
  }
  for (int status : {10, -1, 1 << 20}) EXPECT_STREQ(StatusMessageOfValue(status), "unknown status") << status;
  EXPECT_STRNE(StatusMessageOfValue(QV_ERROR_BUSY), "unknown status");
  // The values at the edges are taken.
  EXPECT_EQ(qv_set_scale(decoder, 10), QV_OK);
  EXPECT_EQ(qv_set_scale(decoder, 0), QV_OK);
  EXPECT_EQ(qv_set_threads(decoder, QV_MAX_THREADS + 100), QV_OK) << "limited to QV_MAX_THREADS";
  EXPECT_EQ(qv_set_threads(decoder, 1), QV_OK);
  qv_image image;
  ASSERT_EQ(qv_decode(decoder, file.data(), file.size(), QV_FORMAT_RGB, &image), QV_OK);
  EXPECT_EQ(std::vector<uint8_t>(image.pixels, image.pixels + image.stride * image.height), expected);
  qv_image_free(decoder, &image);
  qv_decoder_free(decoder);
}

int ThreadsOfThisProcess() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) count += entry.is_directory();
  return count;
}

// Worker threads a decode with qv_set_threads(0) leaves running, under the calling thread's
// affinity mask (which the threads it starts inherit).
int WorkersForZero() {
  const std::vector<uint8_t> file = Sample("coffee-2.4.cod");
  // A thread started and joined first, so that threads a runtime starts beside the first one it
  // sees (ThreadSanitizer's) are there before the count.
  std::thread([] {}).join();
  const int before = ThreadsOfThisProcess();
  qv_decoder* decoder = qv_decoder_new();
  EXPECT_EQ(qv_set_threads(decoder, 0), QV_OK);
  qv_image image;
  EXPECT_EQ(qv_decode(decoder, file.data(), file.size(), QV_FORMAT_RGB, &image), QV_OK);
  qv_image_free(decoder, &image);
  const int workers = ThreadsOfThisProcess() - before;
  qv_decoder_free(decoder);
  return workers;
}

// 0 threads means the processors this process may run on: as many as its affinity mask holds
// (taskset -c 0 leaves one, so no worker is started), limited to QV_MAX_THREADS.
TEST(Threads, ZeroMeansTheProcessorsOfTheAffinityMask) {
  cpu_set_t original;
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  const int allowed = CPU_COUNT(&original);
  EXPECT_EQ(WorkersForZero(), std::min(allowed, QV_MAX_THREADS) - 1) << "under the mask the test started with";
  // Narrowed to one and to two of the allowed processors, as taskset does.
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c)
    if (CPU_ISSET(c, &original)) cpus.push_back(c);
  for (size_t n = 1; n <= cpus.size(); ++n) {
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    for (size_t k = 0; k < n; ++k) CPU_SET(cpus[k], &narrowed);
    ASSERT_EQ(sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
    EXPECT_EQ(WorkersForZero(), int(n) - 1) << n << " processors allowed";
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
}

struct PreviewLog {
  std::vector<qv_format> formats;
  std::vector<std::vector<uint8_t>> pixels;
};

int LogPreview(void* user, const qv_preview* preview) {
  auto* log = static_cast<PreviewLog*>(user);
  log->formats.push_back(preview->format);
  log->pixels.emplace_back(preview->pixels, preview->pixels + preview->stride * preview->height);
  for (unsigned long k : preview->reserved) EXPECT_EQ(k, 0u);
  return 0;
}

// With palette output the previews are those of the true-colour decode, in the decode's format
// (RGB for indices): only the final picture is reduced to the palette.
TEST(Previews, FollowTheOutputFormOnPaletteDecodes) {
  for (const std::string& name : SampleNames()) {
    const std::vector<uint8_t> file = Sample(name);
    PreviewLog logs[2][2];  // [palette][indexed]
    for (int palette = 0; palette <= 1; ++palette) {
      for (int indexed = 0; indexed <= 1; ++indexed) {
        if (indexed && !palette) continue;
        qv_decoder* decoder = qv_decoder_new();
        qv_set_palette(decoder, palette, 1);
        qv_set_progress(decoder, LogPreview, &logs[palette][indexed]);
        qv_image image;
        ASSERT_EQ(qv_decode(decoder, file.data(), file.size(), indexed ? QV_FORMAT_INDEXED : QV_FORMAT_RGB, &image),
                  QV_OK)
            << name;
        qv_image_free(decoder, &image);
        qv_decoder_free(decoder);
      }
    }
    const PreviewLog& colour = logs[0][0];
    ASSERT_FALSE(colour.pixels.empty()) << name;
    EXPECT_EQ(logs[1][0].pixels, colour.pixels) << name << ": palette previews in RGB";
    EXPECT_EQ(logs[1][1].pixels, colour.pixels) << name << ": palette previews of an indexed decode";
    for (qv_format f : logs[1][1].formats) EXPECT_EQ(f, QV_FORMAT_RGB) << name;
  }
}

}  // namespace
