#include "cli/stdio_driver.hpp"

#include <string>

namespace tavon {
namespace {

std::string reply_line(const Json& id, const Reply& reply) {
  Json line = Json::object();
  line["id"] = id;
  line["ok"] = reply.ok;
  line[reply.ok ? "value" : "error"] = reply.value;
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

void LineWriter::write(const std::string& line) {
  std::lock_guard lock(mutex_);
  out_ << line << '\n';
  out_.flush();
}

void LineEventSink::emit(std::string_view event, std::string payload_json) {
  writer_->write("{\"event\":" + Json(std::string(event)).dump() + ",\"payload\":" + payload_json +
                 "}");
}

void run_stdio_driver(Dispatcher& dispatcher, TaskRunner& tasks, std::istream& in,
                      LineWriter& writer) {
  std::string text;
  while (std::getline(in, text)) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto call = parse_json(text);
    Json id = call && call->is_object() && call->contains("id") ? (*call)["id"] : Json(nullptr);
    if (!call || !call->is_object() || !call->contains("cmd") || !(*call)["cmd"].is_string()) {
      std::string why = call ? "a call is a JSON object with a string \"cmd\""
                             : "not JSON: " + call.error().description();
      writer.write(reply_line(id, Reply::failure(why)));
      continue;
    }
    std::string name = (*call)["cmd"].get<std::string>();
    Json args = call->contains("args") ? (*call)["args"] : Json::object();
    bool handled = dispatcher.dispatch(name, args, [&writer, id](Reply reply) {
      writer.write(reply_line(id, reply));
    });
    if (!handled) writer.write(reply_line(id, Reply::failure(unknown_command_text(name))));
  }
  tasks.wait_idle();
}

}  // namespace tavon
