#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tavon {

// Where the home folder comes from: the HOME variable, then the user database.
struct HomeSource {
  std::function<std::optional<std::string>()> environment;
  std::function<std::optional<std::string>()> account;

  static HomeSource system();
};

}  // namespace tavon
