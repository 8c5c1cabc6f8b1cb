/*
 * Runs an HTTP server on a free loopback port in its own thread and answers POST requests from
 * scripted replies. The server's threads copy each request into a record and pass it to handle,
 * which stores it and looks up the reply by path, while the test calls script and received. Both
 * sides share the replies, the records and the stop flag under one mutex.
 */
#include "support/auth_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>

namespace tavon::test {
namespace {

std::string lower(std::string text) {
  // Taking unsigned char matters: std::tolower is undefined for negative values other than EOF.
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Headers the server library adds to a request by itself.
bool is_added_by_server(const std::string& name) {
  return name == "remote_addr" || name == "remote_port" || name == "local_addr" ||
         name == "local_port";
}

}  // namespace

std::string ReceivedRequest::header(const std::string& name) const {
  if (headers.count(name) != 1) return headers.count(name) ? "<repeated>" : "<absent>";
  return headers.find(name)->second;
}

AuthServer::AuthServer() : server_(std::make_unique<httplib::Server>()) {
  server_->Post(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
    ReceivedRequest record{request.method, request.path, {}, request.body};
    for (const auto& [name, value] : request.headers) {
      if (!is_added_by_server(lower(name))) record.headers.emplace(lower(name), value);
    }
    handle(request.path, std::move(record), &response);
  });
  // Binding before the thread starts settles the port, so base_url is valid once the constructor
  // returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::yield();
}

AuthServer::~AuthServer() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a held request cannot miss the wake-up between its check and its
    // wait. Without it, the join below would hang.
    stopping_ = true;
  }
  released_.notify_all();
  server_->stop();
  thread_.join();
}

std::string AuthServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void AuthServer::script(const std::string& path, ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

std::vector<ReceivedRequest> AuthServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void AuthServer::handle(const std::string& path, ReceivedRequest request, void* out) {
  auto& response = *static_cast<httplib::Response*>(out);
  ScriptedReply reply{404, "", false, false};
  {
    std::unique_lock lock(mutex_);
    // Recorded before the reply is chosen, so a request that gets no answer still shows up in
    // received().
    received_.push_back(std::move(request));
    if (auto found = replies_.find(path); found != replies_.end()) reply = found->second;
    if (reply.never_answer) {
      // The wait gives up the mutex, so other requests and the test can go on.
      released_.wait(lock, [this] { return stopping_; });
      return;
    }
  }
  response.status = reply.status;
  if (!reply.endless_body) {
    response.set_content(reply.body, "application/json");
    return;
  }
  response.set_chunked_content_provider("application/json",
                                        [](std::size_t, httplib::DataSink& sink) {
                                          // Static because the provider runs after handle has
                                          // returned. The stream ends only when a write fails.
                                          static const std::string kFiller(16384, ' ');
                                          return sink.write(kFiller.data(), kFiller.size());
                                        });
}

}  // namespace tavon::test
