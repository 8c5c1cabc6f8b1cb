#pragma once
// Per-thread state that libraries keep for the threads that call them.

namespace tavon {

// Frees the calling thread's state in the libraries it used (OpenSSL's error queue on
// Linux) now, rather than as the thread ends: a task's thread calls it before it counts
// as finished, so a process that exits once its tasks are done leaves none of it half
// released.
void release_thread_state();

}  // namespace tavon
