// The wall clock as the module reads it, made settable: the test program defines the standard
// library's system clock reading itself and exports it, so that the module file (which imports that
// reading from the C++ runtime) gets the test's readings while some are queued, the real clock
// otherwise. This is how the tests give a decode a known start and end time.
#include <dlfcn.h>

#include <chrono>
#include <deque>

#include "tests/plugin/plugin_test_support.h"

namespace {

using TimePoint = std::chrono::system_clock::time_point;
std::deque<int64_t> QueuedMilliseconds;

}  // namespace

// The runtime's own name of std::chrono::system_clock::now(); the link exports it from the program.
TimePoint QueuedOrRealNow() noexcept __asm__("_ZNSt6chrono3_V212system_clock3nowEv");

__attribute__((visibility("default"))) TimePoint QueuedOrRealNow() noexcept {
  if (!QueuedMilliseconds.empty()) {
    const int64_t ms = QueuedMilliseconds.front();
    QueuedMilliseconds.pop_front();
    return TimePoint(std::chrono::milliseconds(ms));
  }
  using Now = TimePoint (*)() noexcept;
  static const Now real = reinterpret_cast<Now>(dlsym(RTLD_NEXT, "_ZNSt6chrono3_V212system_clock3nowEv"));
  return real ? real() : TimePoint();
}

void QueueClockReadings(std::initializer_list<int64_t> millisecondsSinceEpoch) {
  QueuedMilliseconds.insert(QueuedMilliseconds.end(), millisecondsSinceEpoch);
}

size_t QueuedClockReadings() { return QueuedMilliseconds.size(); }

namespace {

// Readings a test queued and its module never took must not reach the next test.
class DropQueuedReadings : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override { QueuedMilliseconds.clear(); }
};

const bool DropperInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new DropQueuedReadings);
  return true;
}();

}  // namespace
