/*
 * Supplies two independent home folder lookups that run when called, each giving none if it has no
 * answer; a HOME set to nothing still counts as an answer.
 */
#include "home_source.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tavon {

HomeSource HomeSource::system() {
  return HomeSource{
      []() -> std::optional<std::string> {
        const char* value = std::getenv("HOME");
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      },
      []() -> std::optional<std::string> {
        long size_hint = sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 16384);
        passwd entry{};
        passwd* found = nullptr;
        // A user without an entry gives 0 with `found` left null.
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
            !found->pw_dir) {
          return std::nullopt;
        }
        // Copied because pw_dir points into the local buffer.
        return std::string(found->pw_dir);
      }};
}

}  // namespace tavon
