// Worker threads that wait for a batch, take its tasks by an atomic counter alongside the caller,
// and spin a little before they sleep, so that the stages of one decode follow each other without
// waking threads from sleep between them.
#include "threads/worker_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>
#include <vector>


#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUORVANE_PAUSE() _mm_pause()
#else
#define QUORVANE_PAUSE() std::this_thread::yield()
#endif

namespace quorvane {

#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
// A WebAssembly build without threads: no pool is ever made, and every decode runs on its caller.
class WorkerPool {
 public:
  void Run(int count, void (*task)(void*, int), void* context) {
    for (int k = 0; k < count; ++k) task(context, k);
  }
};

WorkerPool* NewWorkerPool(int) { return nullptr; }
#else

class WorkerPool {
 public:
  explicit WorkerPool(int workers) : workers_(workers) {}
  ~WorkerPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  bool Start() {
    try {
      for (int k = 0; k < workers_; ++k) threads_.emplace_back([this] { Work(); });
    } catch (...) {
      return false;
    }
    return true;
  }

  void Run(int count, void (*task)(void*, int), void* context) {
    {
      // A worker that picked up the last batch late may still be looking for its tasks; the batch
      // is not rewritten under it. Workers join a batch only under the mutex.
      std::unique_lock<std::mutex> lock(mutex_);
      while (busy_.load(std::memory_order_acquire) != 0) {
        lock.unlock();
        QUORVANE_PAUSE();
        lock.lock();
      }
      task_ = task;
      context_ = context;
      count_ = count;
      next_.store(0, std::memory_order_relaxed);
      pending_.store(count, std::memory_order_relaxed);
      generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    TakeTasks();
    // Wait for the tasks other threads took; after a few hundred pauses the processor is given up
    // at every turn, so that on a machine with more threads than processors those threads run.
    for (int spin = 0; pending_.load(std::memory_order_acquire) != 0; ++spin) {
      if (spin < 256) {
        QUORVANE_PAUSE();
      } else {
        std::this_thread::yield();
      }
    }
  }

 private:
  // Runs tasks of the current batch until none is left.
  void TakeTasks() {
    for (;;) {
      const int k = next_.fetch_add(1, std::memory_order_acq_rel);
      if (k >= count_) return;
      task_(context_, k);
      pending_.fetch_sub(1, std::memory_order_acq_rel);
    }
  }

  void Work() {
    uint64_t seen = 0;
    for (;;) {
      // Spin for up to 100 microseconds, then sleep until the next batch.
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
      for (int spin = 0; generation_.load(std::memory_order_acquire) == seen; ++spin) {
        QUORVANE_PAUSE();
        if ((spin & 63) == 63 && std::chrono::steady_clock::now() > until) break;
      }
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return generation_.load(std::memory_order_acquire) != seen; });
      seen = generation_.load(std::memory_order_acquire);
      if (stopping_) return;
      busy_.fetch_add(1, std::memory_order_relaxed);
      lock.unlock();
      TakeTasks();
      busy_.fetch_sub(1, std::memory_order_release);
    }
  }

  const int workers_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::atomic<uint64_t> generation_{0};
  // The current batch; written under the mutex before generation_ moves on.
  void (*task_)(void*, int) = nullptr;
  void* context_ = nullptr;
  int count_ = 0;
  std::atomic<int> next_{0};
  std::atomic<int> pending_{0};
  std::atomic<int> busy_{0};  // workers inside a batch
};

WorkerPool* NewWorkerPool(int threads) {
  auto* pool = new (std::nothrow) WorkerPool(threads > 1 ? threads - 1 : 0);
  if (pool && !pool->Start()) {
    delete pool;
    return nullptr;
  }
  return pool;
}
#endif

void DeleteWorkerPool(WorkerPool* pool) { delete pool; }

TaskRunner WorkerPoolRunner(WorkerPool* pool) {
  TaskRunner runner{};
  runner.context = pool;
  runner.run = [](void* context, int count, void (*task)(void*, int), void* taskContext) {
    static_cast<WorkerPool*>(context)->Run(count, task, taskContext);
  };
  runner.threads = 1;
  return runner;
}

}  // namespace quorvane
