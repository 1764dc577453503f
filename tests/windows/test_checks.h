// The checks of the Windows test programs: counted, each failure one line naming the section it
// was in; a program ends with "N passed, M failed".
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace test_checks {

inline int passed = 0, failed = 0;
inline std::string section;
// Called at every check (the module tests' watchdog notes the progress).
inline void (*onCheck)() = nullptr;

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
inline void Expect(bool ok, const char* format, ...) {
  if (onCheck) onCheck();
  if (ok) {
    ++passed;
    return;
  }
  ++failed;
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::printf("FAILED [%s]: %s\n", section.c_str(), text);
  std::fflush(stdout);
}

}  // namespace test_checks
