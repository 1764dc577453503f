// Work shared among threads: an atomic counter hands out the indices, the caller's thread works too.
#include "encoder/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvane {

int ThreadsFor(int requested) {
  if (requested > 0) return requested;
  return std::max(1, int(std::thread::hardware_concurrency()));
}

void ParallelFor(int threads, int64_t count, const std::function<void(int64_t)>& body) {
  const int64_t workers = std::min<int64_t>(std::max(threads, 1), count);
  if (workers <= 1) {
    for (int64_t n = 0; n < count; ++n) body(n);
    return;
  }
  std::atomic<int64_t> next{0};
  std::mutex failureLock;
  std::exception_ptr failure;  // the first exception of any thread, rethrown to the caller
  auto work = [&] {
    try {
      for (int64_t n = next++; n < count; n = next++) body(n);
    } catch (...) {
      next = count;
      const std::lock_guard<std::mutex> hold(failureLock);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(size_t(workers - 1));
  for (int64_t t = 1; t < workers; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace quorvane
