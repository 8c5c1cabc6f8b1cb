#pragma once
// The native end of the page's bridge, shared by every shell backend. A call from the
// page is one JSON text:
//
//   {"id":"k3f9:1","kind":"command","name":"read_install_state","args":{}}
//   {"id":"k3f9:2","kind":"op","name":"window:minimize","args":{}}
//
// Commands go to the command table; shell operations ("op") pass the page-permission
// check first and are refused there unless granted, then run their row's handler
// (operations.hpp). Every call with an id is answered,
// through the outbox, with {"reply":ID,"ok":true,"value":...} or
// {"reply":ID,"ok":false,"error":TEXT}.

#include <memory>
#include <string_view>

#include "app.hpp"
#include "commands.hpp"
#include "shell/app_config.hpp"
#include "shell/outbox.hpp"
#include "shell/shell.hpp"

namespace tavon::shell {

class BridgeHost {
 public:
  BridgeHost(const AppConfig& config, Dispatcher& dispatcher, std::shared_ptr<Opener> opener,
             std::shared_ptr<Outbox> outbox, WindowControl& window);

  // Handles one call; runs on the event loop's thread. A text that is not a call with
  // an id cannot be answered and is dropped.
  void handle(std::string_view message_text);

 private:
  void answer(const std::string& id, const Reply& reply);

  const AppConfig& config_;
  Dispatcher& dispatcher_;
  std::shared_ptr<Opener> opener_;
  std::shared_ptr<Outbox> outbox_;
  WindowControl& window_;
};

}  // namespace tavon::shell
