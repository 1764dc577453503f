// The processors this process may run on: what a decode's "as many threads as processors" means.
#pragma once

namespace quorvane {

// At least 1: the processors of the process's affinity (Linux, Windows), else what the system reports.
int AvailableProcessors();

}  // namespace quorvane
