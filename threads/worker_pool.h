// A pool of worker threads that runs a batch of independent tasks with the calling thread and
// returns when all are done: the library's threads for a decode (never the module's).
#pragma once

#include "codec/decoder_state.h"

namespace quorvane {

class WorkerPool;

// A pool of threads - 1 workers (none for 1); null when a thread cannot be started.
WorkerPool* NewWorkerPool(int threads);
void DeleteWorkerPool(WorkerPool* pool);
// The pool as a decode's task runner (the tasks take their blocks from the decode's record, not from
// the thread they run on). A pool runs one batch at a time.
TaskRunner WorkerPoolRunner(WorkerPool* pool);

}  // namespace quorvane
