#pragma once
// Starting child processes: the game and the system's opener, which belong to nobody and
// outlive the launcher, and the tools it runs to their end (ditto).

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "unique_fd.hpp"

namespace tavon {

// A pipe whose ends are close-on-exec and never take the numbers of the standard streams.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};
Result<Pipe> make_pipe();

struct SpawnRequest {
  std::string program;            // a path, or with search_path a name looked up in PATH
  std::vector<std::string> argv;  // argument zero first
  std::optional<std::vector<std::string>> envp;  // none: the launcher's own environment
  bool search_path = false;
  bool inherit_stdin = false;            // else the null device
  int stderr_fd = -1;                    // -1: the null device
  const char* working_folder = nullptr;  // none: the launcher's
  // Passed to the child as its descriptor 3, so that a lock on it lasts as long as the
  // child and what it starts live (-1: none).
  int keep_open_fd = -1;
};

// Every child starts with default signal handling, nothing blocked, and no descriptor of
// the launcher's but the three standard streams (standard output always goes to the null
// device). A start the system refuses, exec failures included, is an "io: " error.

// Starts the program in a session of its own, so that it outlives the launcher and its
// terminal. Gives the process id.
Result<pid_t> spawn_detached(const SpawnRequest& request);

// Starts the program in the launcher's session and waits for it to end. Gives its wait
// status (see WIFEXITED). Where the system allows it (Linux), the child is killed when
// the launcher dies, so that no tool goes on working for a launcher that is gone. With
// error_tail, the child's standard error is read (instead of request.stderr_fd) and its
// last line kept there, without its line feed.
Result<int> run_to_exit(const SpawnRequest& request, std::string* error_tail = nullptr);

// Waits for the child on a thread of its own, so that it never lingers as a zombie.
void reap_in_background(pid_t pid);

// Reads the descriptor to its end on a thread of its own and discards what arrives, so
// that a child keeps writing into a pipe nobody else reads without blocking or failing.
void drain_in_background(UniqueFd fd);

}  // namespace tavon
