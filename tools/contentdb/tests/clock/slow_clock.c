/* Preloaded into a tool under test: every reading of time() is one second after the one
   before, so seconds pass between any two steps of the tool, as on a heavily loaded machine. */
#include <time.h>

time_t time(time_t* out) {
  static time_t next;
  if (next == 0) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    next = now.tv_sec;
  }
  const time_t reading = next++;
  if (out) *out = reading;
  return reading;
}
