/* Loaded into a tool with LD_PRELOAD: fsync waits for a signal for ever, so that a test can stop the
   tool while its temporary file exists. */
#include <unistd.h>

int fsync(int fd) {
  (void)fd;
  for (;;) pause();
}
