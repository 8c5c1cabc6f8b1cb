#pragma once
// Messages on their way to the page: command replies and events, queued from any thread
// and handed to the event loop's thread in the order they were posted. Replies and events
// share the one queue so that a reply never overtakes the events sent before it (the
// page's last progress event must not land after the install's result).

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app.hpp"

namespace tavon::shell {

class Outbox {
 public:
  // `wake` asks the event loop's thread to call take(); it is called from the posting
  // thread, once for each batch that becomes ready.
  explicit Outbox(std::function<void()> wake) : wake_(std::move(wake)) {}

  void post(std::string message_json);
  // Everything posted so far, oldest first.
  std::vector<std::string> take();

 private:
  std::function<void()> wake_;
  std::mutex mutex_;
  std::deque<std::string> queue_;
  bool wake_pending_ = false;
};

// Backend events posted to `outbox` as messages (transport.hpp).
std::shared_ptr<EventSink> outbox_event_sink(std::shared_ptr<Outbox> outbox);

// The messages as one JSON array text.
std::string batch_text(const std::vector<std::string>& messages);

}  // namespace tavon::shell
