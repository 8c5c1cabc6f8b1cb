/*
 * Collects messages under a mutex and wakes the reader once per batch: the first post after a
 * take() calls wake_, and later ones only append until take() empties the queue and clears
 * wake_pending_.
 */
#include "shell/outbox.hpp"

#include "transport.hpp"

namespace tavon::shell {

void Outbox::post(std::string message_json) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(message_json));
    wake = !wake_pending_;
    wake_pending_ = true;
  }
  // Called with the lock released, so a wake_ that runs take() at once does not deadlock on
  // mutex_.
  if (wake) wake_();
}

std::vector<std::string> Outbox::take() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> messages(std::make_move_iterator(queue_.begin()),
                                    std::make_move_iterator(queue_.end()));
  queue_.clear();
  wake_pending_ = false;
  return messages;
}

std::shared_ptr<EventSink> outbox_event_sink(std::shared_ptr<Outbox> outbox) {
  return std::make_shared<MessageEventSink>(
      [outbox = std::move(outbox)](std::string message) { outbox->post(std::move(message)); });
}

std::string batch_text(const std::vector<std::string>& messages) {
  std::string text = "[";
  for (const std::string& message : messages) {
    // Only the opening bracket means no message yet, so no comma.
    if (text.size() > 1) text += ',';
    text += message;
  }
  return text + "]";
}

}  // namespace tavon::shell
