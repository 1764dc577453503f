// A plane's symbols handed from the threads that decode its arithmetic streams to the thread that
// walks them into the plane: one single-producer, single-consumer ring per stream. Only the
// arithmetic decoding and the model decide a stream's symbols (the walk only decides how many it
// takes), so a producer decodes ahead of the walk, as far as the ring holds.
#pragma once

#include <atomic>
#include <cstdint>

#include "codec/decoder_state.h"
#include "codec/fast_arith.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUORVANE_SPIN_PAUSE() _mm_pause()
#else
#define QUORVANE_SPIN_PAUSE() ((void)0)
#endif

namespace quorvane {

struct SymbolRing {
  // Entries are characters of the alphabet (at most 255 of them, so 0 to 254) or kEnd.
  static constexpr int kEnd = 0xFF;
  // Entries a ring holds at least: how far a producer runs ahead of the walk.
  static constexpr uint64_t kLeastCapacity = uint64_t(1) << 14;
  static constexpr uint64_t kBatch = 256;  // entries a producer writes between publications
  static constexpr uint64_t kNever = ~uint64_t(0);

  uint8_t* entries = nullptr;  // capacity of them, a power of 2
  uint64_t capacity = 0;
  alignas(64) std::atomic<uint64_t> written{0};  // entries published by the producer
  std::atomic<bool> finished{false};             // the producer has published its last entry
  alignas(64) std::atomic<uint64_t> taken{0};    // entries the walk has taken
  std::atomic<bool> closed{false};               // the walk takes no more
  uint64_t takenAtClose = 0;                     // entries the walk took in all
  alignas(64) bool present = false;              // a stream to decode (the restart stream may be absent)
  // Set by the producer, read after the plane's tasks have all returned.
  const uint8_t* start = nullptr;
  // The least count of symbols after which the code register holds bits past the end of the file
  // (kNever: not within the symbols decoded), and the largest count from there after which the
  // stream's symbols were still fixed by the file's bytes (plane_walk.h; kNever: none).
  uint64_t firstPastEnd = kNever;
  uint64_t lastFixed = kNever;
  fast_arith::Decoder last{};  // the decoder as the producer left it
  ArithModel model;            // the producer's own

  // The walk's side: takes entries in order, waiting for the producer where it has to.
  class Reader {
   public:
    explicit Reader(SymbolRing* ring) : ring_(ring) {}
    int Take() {
      if (next_ == available_) Wait();
      return ring_->entries[next_++ & (ring_->capacity - 1)];
    }
    // The walk takes no more: the producer stops at its next batch.
    void Close() {
      ring_->takenAtClose = next_;
      ring_->taken.store(next_, std::memory_order_release);
      ring_->closed.store(true, std::memory_order_release);
    }

   private:
    void Wait() {
      ring_->taken.store(next_, std::memory_order_release);
      for (int spin = 0;; ++spin) {
        const uint64_t w = ring_->written.load(std::memory_order_acquire);
        if (w > next_) {
          available_ = w;
          return;
        }
        if (ring_->finished.load(std::memory_order_acquire) &&
            ring_->written.load(std::memory_order_acquire) == next_) {
          // Nothing more will come (a producer stops at the most symbols a plane can take): the
          // stream ends here.
          ring_->entries[next_ & (ring_->capacity - 1)] = uint8_t(kEnd);
          available_ = next_ + 1;
          return;
        }
        Pause(spin);
      }
    }
    static void SpinYield();

   public:
    // One turn of a wait for the other side: a few hundred pauses (a symbol or two of the other
    // thread), then the processor is given up at every turn, so that a machine with more threads
    // than processors runs the thread waited for.
    static void Pause(int spin) {
      if (spin < 256) {
        QUORVANE_SPIN_PAUSE();
      } else {
        SpinYield();
      }
    }

   private:
    SymbolRing* ring_;
    uint64_t next_ = 0, available_ = 0;
  };
};

// A plane whose streams decode on their own threads while another walks their symbols.
struct PlanePipeline {
  SymbolRing rings[2];  // the plane's stream and its restart stream
  // The first stream decoded by the walk itself, only the restart stream by a producer (two threads
  // for the plane); rings[0] is then unused.
  bool firstOnWalk = false;
  bool walkEndedInFirst = false;  // the walk took its last symbol from the first stream
  uint64_t firstSymbols = 0;      // symbols the walk decoded from the first stream
  int32_t approximationPositions;  // symbols of the approximation band, unless an end comes first
  uint64_t mostSymbols;            // no plane takes more from one stream
  int32_t charCount;
  const uint8_t* fileEnd;
  const uint8_t* readLimit;
  void* block;  // the block it was placed in: blocks are not aligned as the rings' counters are
};

}  // namespace quorvane
