#pragma once
// Start-up marks for the window benchmark: "tavon-bench MARK EPOCH-SECONDS" on standard
// error, in benchmark builds only and there only when TAVON_BENCH=1.

#include <glib.h>

#include <chrono>
#include <cstdio>

namespace tavon::shell {

inline bool bench_marks_requested() {
#ifdef TAVON_BENCH_MARKS
  static const bool requested = g_strcmp0(g_getenv("TAVON_BENCH"), "1") == 0;
  return requested;
#else
  return false;
#endif
}

inline void bench_mark(const char* mark, const char* detail = nullptr) {
  if (!bench_marks_requested()) return;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::fprintf(stderr, "tavon-bench %s%s%s %.6f\n", mark, detail ? ":" : "", detail ? detail : "",
               std::chrono::duration<double>(now).count());
}

}  // namespace tavon::shell
