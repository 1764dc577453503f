// Decoder objects on different threads never meet: several threads decoding different files at
// once give the pixels each file gives alone.
#include <gtest/gtest.h>

#include <thread>

#include "tests/library/library_test_support.h"

namespace {

TEST(Threads, ConcurrentDecodesGiveThePixelsOfSeparateOnes) {
  struct Job {
    std::vector<uint8_t> file;
    qv_format format;
    int palette, dither, scale;
    std::vector<uint8_t> expected;
  };
  std::vector<Job> jobs;
  for (const std::string& name : SampleNames()) {
    const std::vector<uint8_t> file = Sample(name);
    jobs.push_back({file, QV_FORMAT_RGB, 0, 1, 0, {}});
    jobs.push_back({file, QV_FORMAT_BGRA, 1, 1, 0, {}});
    jobs.push_back({file, QV_FORMAT_RGB, 1, 0, 1, {}});
  }
  for (Job& job : jobs) job.expected = Decode(job.file, job.format, job.palette, job.dither, job.scale);

  constexpr int kThreads = 8;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2; ++round)
        for (size_t j = size_t(t); j < jobs.size() + size_t(t); ++j) {
          const Job& job = jobs[j % jobs.size()];
          if (Decode(job.file, job.format, job.palette, job.dither, job.scale) != job.expected) ++mismatches[size_t(t)];
        }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[size_t(t)], 0) << "thread " << t;
}

}  // namespace
