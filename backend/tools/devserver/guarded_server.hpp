#pragma once
// A plain-HTTP server that idle, slow or numerous connections cannot hold hostage.
//
// cpp-httplib serves connections from a small pool of threads, and a client that sends
// a byte every few seconds keeps its thread for as long as it likes; a few hundred such
// clients stop every other request. Here each connection has a thread of its own, up to
// kMaxConnections at once (more are closed unanswered), waits at most kIdleTimeout for a
// request to begin, and must deliver the whole request within kRequestDeadline and
// kMaxRequestBytes (the library would take a header line of any length).

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tavon::release {

// Runs each task on a thread of its own; shutdown() waits for all of them.
class ThreadPerTask : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> task) override;
  void shutdown() override;

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
  std::size_t running_ = 0;
};

class GuardedServer : public httplib::Server {
 public:
  static constexpr std::size_t kMaxConnections = 512;
  static constexpr auto kIdleTimeout = std::chrono::seconds(5);
  static constexpr auto kRequestDeadline = std::chrono::seconds(10);
  // Each read or write of a request in progress.
  static constexpr auto kIoTimeout = std::chrono::seconds(5);
  // Headers and body together; no request the server answers comes near it.
  static constexpr std::size_t kMaxRequestBytes = 256 * 1024;

  GuardedServer();

 private:
  bool process_and_close_socket(socket_t sock) override;

  std::atomic<std::size_t> connections_{0};
};

}  // namespace tavon::release
