#pragma once
// "install-progress": the backend's one push message to the page.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app.hpp"
#include "json.hpp"

namespace tavon {

inline constexpr const char* kInstallProgressEvent = "install-progress";

struct ProgressEvent {
  std::string phase;  // "download", "verify", "extract" or "done"
  std::uint64_t bytes = 0;
  std::uint64_t total = 0;
  std::optional<std::string> message;
};

Json encode_progress(const ProgressEvent& event);

// Sends one event; never fails towards the caller and never waits for the page.
void emit_progress(const AppContext& app, std::string_view phase, std::uint64_t bytes,
                   std::uint64_t total, std::optional<std::string_view> message = std::nullopt);

}  // namespace tavon
