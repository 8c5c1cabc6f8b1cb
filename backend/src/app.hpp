#pragma once
// The application handle: what a command receives from the application, never from the
// page. Production wires the real facilities; tests wire recording fakes.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config.hpp"
#include "error.hpp"
#include "home_source.hpp"

namespace tavon {

// Receives backend events. emit() only queues or hands the event on; it never fails
// towards the caller and may be called from any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

// Opens a path or URL with the system's default handler, detached. Fails only when the
// handler cannot be started.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual Result<void> open(std::string_view path_or_url) = 0;
  // Shows `item` in `folder`, the folder holding it; both absolute and already checked
  // (reveal_item_in_dir). By default the folder is opened; the macOS opener selects the
  // item there instead.
  virtual Result<void> reveal(std::string_view /*item*/, std::string_view folder) {
    return open(folder);
  }
};

struct AppContext {
  Config config;
  HomeSource home = HomeSource::system();
  std::shared_ptr<EventSink> events;
  std::shared_ptr<Opener> opener;
};

}  // namespace tavon
