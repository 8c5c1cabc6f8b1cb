/*
 * Builds the macOS opener on the shared tool opener.
 */
#include "game/openers.hpp"

namespace tavon {

std::shared_ptr<Opener> make_system_opener() {
  return make_tool_opener("open", RevealBy::SelectingItem);
}

}  // namespace tavon
