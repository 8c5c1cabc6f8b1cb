#pragma once
// The command table: the backend's whole interface to the page. A call is a name and a
// JSON object of arguments; its reply is a JSON result or an error text.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "json.hpp"
#include "session.hpp"
#include "tasks.hpp"

namespace tavon {

struct Reply {
  bool ok = true;
  Json value;  // the result, or the error's text as a JSON string
  // The error's notes for people (LauncherError::notes); transports to the page and to
  // scripts leave them out.
  std::vector<std::string> notes = {};

  static Reply success(Json result) { return {true, std::move(result), {}}; }
  static Reply failure(std::string text) { return {false, Json(std::move(text)), {}}; }
};

using ReplyFn = std::function<void(Reply)>;

class Dispatcher {
 public:
  Dispatcher(std::shared_ptr<AppContext> app, std::shared_ptr<SessionSlot> session,
             std::shared_ptr<TaskRunner> tasks);

  // Runs the named command. The two UI-thread commands reply before this returns; the
  // others reply from their own task, or at once with an "io: " error when no task can
  // be started. Returns false, without replying, when the name
  // is not a command.
  bool dispatch(std::string_view name, const Json& args, ReplyFn reply);

 private:
  std::shared_ptr<AppContext> app_;
  std::shared_ptr<SessionSlot> session_;
  std::shared_ptr<TaskRunner> tasks_;
};

// The rejection a transport sends for a name that is not a command.
std::string unknown_command_text(std::string_view name);

}  // namespace tavon
