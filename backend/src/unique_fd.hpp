#pragma once
// The one owner of a file descriptor: closed on every path unless given up.

#include <utility>

#include "error.hpp"

namespace tavon {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes the descriptor, if any, ignoring a failure.
  void reset();
  // Gives up ownership: the descriptor stays open and is no longer closed here.
  int release() { return std::exchange(fd_, -1); }
  // Closes now, so that a failing close (data that never reached the disk) is seen.
  Result<void> close();

 private:
  int fd_ = -1;
};

}  // namespace tavon
