/*
 * Polls up to two descriptors together, reporting news on the first only.
 */
#include "process/exit_watch.hpp"

#include <poll.h>

namespace tavon {

bool ExitWatch::poll_pair(int input, int also, std::chrono::milliseconds limit) {
  pollfd fds[2];
  nfds_t count = 0;
  if (input >= 0) fds[count++] = {input, POLLIN, 0};
  if (also >= 0) fds[count++] = {also, POLLIN, 0};
  if (::poll(fds, count, static_cast<int>(limit.count())) <= 0) return false;
  // With input at -1, slot 0 holds also, so revents alone would mislead.
  return input >= 0 && fds[0].revents != 0;
}

}  // namespace tavon
