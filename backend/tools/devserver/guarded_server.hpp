#pragma once
// A plain-HTTP server that idle, slow or numerous connections cannot hold hostage.
//
// cpp-httplib serves connections from a small pool of threads, and a client that sends
// a byte every few seconds keeps its thread for as long as it likes; a few hundred such
// clients stop every other request. Here each connection has a thread of its own, up to
// kMaxConnections at once (more are closed unanswered), waits at most its idle limit for a
// request to begin and for each read or write, and must deliver the whole request within
// its request limit and kMaxRequestBytes (the library would take a header line of any
// length).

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

struct ConnectionLimits {
  // Before a request begins, and each read or write of a request in progress.
  std::chrono::milliseconds idle{5000};
  // From a request's first byte to its last.
  std::chrono::milliseconds request{10000};
};

class GuardedServer : public httplib::Server {
 public:
  static constexpr std::size_t kMaxConnections = 512;
  // Headers and body together; no request the server answers comes near it.
  static constexpr std::size_t kMaxRequestBytes = 256 * 1024;

  explicit GuardedServer(ConnectionLimits limits = {});

 private:
  bool process_and_close_socket(socket_t sock) override;

  ConnectionLimits limits_;
  std::atomic<std::size_t> connections_{0};
};

}  // namespace tavon::release
