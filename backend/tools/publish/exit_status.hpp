#pragma once
// How a tavon-publish command ends: its exit statuses, and the line on standard error that
// says why when it does not publish.

#include <iostream>
#include <string_view>

#include "error.hpp"

namespace tavon::release {

inline constexpr int kFailed = 1;   // failed while writing (a full disk, say)
inline constexpr int kRefused = 2;  // bad arguments, or a build, release folder or key refused

inline int report(int status, std::string_view what, const LauncherError& error) {
  std::cerr << "tavon-publish: " << what << ": " << error.display() << "\n";
  return status;
}

inline int refuse(std::string_view why) {
  std::cerr << "tavon-publish: " << why << "\n";
  return kRefused;
}

}  // namespace tavon::release
