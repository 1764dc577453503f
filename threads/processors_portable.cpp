// Elsewhere: the processors the system reports.
#include "threads/processors.h"

#include <thread>

namespace quorvane {

int AvailableProcessors() {
  const unsigned reported = std::thread::hardware_concurrency();
  return reported > 0 ? int(reported) : 1;
}

}  // namespace quorvane
