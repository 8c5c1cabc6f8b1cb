/*
 * Tests a text for emptiness, dot names, slashes and NUL characters, in that order, and reports
 * only the first problem met.
 */
#include "common/plain_name.hpp"

namespace tavon::release {

std::optional<std::string> plain_name_problem(std::string_view text) {
  if (text.empty()) return "is empty";
  if (text == "." || text == "..") return "is \"" + std::string(text) + "\"";
  if (text.find('/') != std::string_view::npos) return "contains \"/\"";
  if (text.find('\0') != std::string_view::npos) return "contains a NUL character";
  return std::nullopt;
}

}  // namespace tavon::release
