#pragma once
// Starting child processes that belong to nobody: the game and the system's opener.

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavon {

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();
  // Gives up ownership: the descriptor stays open and is no longer closed here.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// A pipe whose ends are close-on-exec and never take the numbers of the standard streams.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};
std::expected<Pipe, int> make_pipe();

struct SpawnRequest {
  std::string program;            // a path, or with search_path a name looked up in PATH
  std::vector<std::string> argv;  // argument zero first
  std::optional<std::vector<std::string>> envp;  // none: the launcher's own environment
  bool search_path = false;
  bool inherit_stdin = false;            // else the null device
  int stderr_fd = -1;                    // -1: the null device
  const char* working_folder = nullptr;  // none: the launcher's
};

// Starts the program in a session of its own, so that it outlives the launcher and its
// terminal, with default signal handling and no descriptor of the launcher's but the
// three standard streams (standard output always goes to the null device). Gives the
// process id or the system's error number; exec failures are reported too.
std::expected<pid_t, int> spawn_detached(const SpawnRequest& request);

// Waits for the child on a thread of its own, so that it never lingers as a zombie.
void reap_in_background(pid_t pid);

// Reads the descriptor to its end on a thread of its own and discards what arrives, so
// that a child keeps writing into a pipe nobody else reads without blocking or failing.
void drain_in_background(UniqueFd fd);

}  // namespace tavon
