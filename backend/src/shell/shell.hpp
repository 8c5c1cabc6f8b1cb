#pragma once
// What a window shell does: open the launcher's one window with the page, carry the
// page's calls to the command table and the window, push events back, and run the event
// loop. Each platform implements it in a folder of its own (gtk/, cocoa/); nothing
// outside those folders knows the toolkit.

#include <expected>
#include <memory>
#include <string>

#include "app.hpp"
#include "commands.hpp"
#include "shell/app_config.hpp"

namespace tavon::shell {

// The window as the page may read it. Positions and sizes in logical pixels.
struct WindowState {
  std::string title;
  int x = 0, y = 0;
  int width = 0, height = 0;
  double scale_factor = 1.0;
  bool maximized = false, minimized = false, fullscreen = false;
  bool focused = false, visible = false;
};

// Operations on the window, called on the event loop's thread.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual void minimize() = 0;
  virtual void close() = 0;
  // Moves the window with the pointer while the primary button stays pressed.
  virtual void start_dragging() = 0;
  virtual void toggle_maximize() = 0;
  virtual void toggle_developer_tools() = 0;
  virtual WindowState state() const = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Events for the page. emit() may be called from any thread before or after the
  // window exists; the page receives them on the event loop's thread in sending order.
  virtual std::shared_ptr<EventSink> event_sink() = 0;

  // Creates the window with the page, then runs the event loop on the calling thread
  // until the window is closed. Fails, before any window stays open, when the window or
  // its page cannot be set up.
  virtual std::expected<void, std::string> run(const AppConfig& config, Dispatcher& dispatcher,
                                               std::shared_ptr<Opener> opener) = 0;
};

// The platform's shell with its defaults. Fails when there is no windowing system to
// talk to.
std::expected<std::unique_ptr<Shell>, std::string> make_shell();

}  // namespace tavon::shell
