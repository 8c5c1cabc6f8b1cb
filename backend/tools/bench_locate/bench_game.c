/* A stand-in game: notes the moment it starts running, then keeps running for a while. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

int main(void) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const char* stamp = getenv("TAVON_BENCH_STAMP");
  if (stamp) {
    FILE* out = fopen(stamp, "w");
    if (out) {
      fprintf(out, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
      fclose(out);
    }
  }
  sleep(3);
  return 0;
}
