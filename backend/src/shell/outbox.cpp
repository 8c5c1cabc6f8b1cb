#include "shell/outbox.hpp"

#include "json.hpp"

namespace tavon::shell {

void Outbox::post(std::string message_json) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(message_json));
    wake = !wake_pending_;
    wake_pending_ = true;
  }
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

void OutboxEventSink::emit(std::string_view event, std::string payload_json) {
  // The payload is the backend's own compact JSON; it is passed through as it is.
  outbox_->post("{\"event\":" +
                Json(std::string(event)).dump(-1, ' ', false, Json::error_handler_t::replace) +
                ",\"payload\":" + payload_json + "}");
}

std::string batch_text(const std::vector<std::string>& messages) {
  std::string text = "[";
  for (const std::string& message : messages) {
    if (text.size() > 1) text += ',';
    text += message;
  }
  return text + "]";
}

}  // namespace tavon::shell
