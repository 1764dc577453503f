// Work shared among threads: the encoder's planes, rows and trial encodes. The decoder and the module
// stay single-threaded; only the encoder and the tools use this.
#pragma once

#include <cstdint>
#include <functional>

namespace quorvane {

// Threads to use for a request: requested when above 0, else one per processor (at least 1).
int ThreadsFor(int requested);

// Calls body(n) for n = 0 to count - 1 on up to threads threads (the calling thread among them) and
// returns when all calls have returned. Calls may run in any order; body must be safe to run
// concurrently for different n.
void ParallelFor(int threads, int64_t count, const std::function<void(int64_t)>& body);

}  // namespace quorvane
