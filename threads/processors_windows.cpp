// The processors of the process affinity mask.
#include "threads/processors.h"

#include <windows.h>

#include <thread>

namespace quorvane {

int AvailableProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    int count = 0;
    for (; process; process &= process - 1) ++count;
    return count;
  }
  const unsigned reported = std::thread::hardware_concurrency();
  return reported > 0 ? int(reported) : 1;
}

}  // namespace quorvane
