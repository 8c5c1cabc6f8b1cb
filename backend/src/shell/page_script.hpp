#pragma once
// The scripts a backend hands to its web engine around the shared bridge (bridge.js).

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/operations.hpp"

namespace tavon::shell {

// bridge.js run in a function that receives the backend's transport (a JavaScript
// expression giving {send, onMessage}), the window's label, and the page methods of
// `operations` as [{name, method, params}]. Injected into the page before the page's own
// scripts run.
std::string page_bridge_script(std::string_view transport_expression, std::string_view window_label,
                               std::span<const Operation> operations);

// Hands one batch of outbox messages (JSON texts, oldest first) to the page function
// `deliver`, if the page has it: during a reload it may not. Evaluates to undefined, so
// the engine has no result to convert.
std::string delivery_script(std::string_view deliver, const std::vector<std::string>& messages);

}  // namespace tavon::shell
