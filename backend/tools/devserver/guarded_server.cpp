/*
 * Serves each connection on its own detached thread and bounds how long and how much it may send.
 * The task queue starts the thread, which loops over the connection's requests; each request is
 * read through a fresh stream that waits with poll() before touching the socket. A refused read
 * marks the stream as cut off, and the loop then closes the connection. Shutdown waits on a count
 * of running tasks, since detached threads cannot be joined.
 */
#include "guarded_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace tavon::release {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until `sock` is ready for `events` or `limit` passes.
bool wait_for(int sock, short events, Clock::duration limit) {
  // Fixing the end time once means a poll() interrupted by a signal resumes with what is left, not
  // with the full limit again.
  auto until = Clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{sock, events, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

void address_of(int sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  int got = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length)
                 : ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
  // On failure the caller's `ip` and `port` stay as they were.
  if (got != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (address.ss_family == AF_INET6) {
    auto* in = reinterpret_cast<sockaddr_in6*>(&address);
    ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
    port = ntohs(in->sin6_port);
  }
  ip = text;
}

// A connection's socket for one request: reads stop at the request's deadline or size.
class DeadlineStream : public httplib::Stream {
 public:
  DeadlineStream(int sock, Clock::duration io_limit, Clock::time_point deadline)
      : sock_(sock), io_limit_(io_limit), deadline_(deadline) {}

  bool is_readable() const override { return wait_for(sock_, POLLIN, read_limit()); }
  bool is_writable() const override { return wait_for(sock_, POLLOUT, io_limit_); }
  ssize_t read(char* ptr, std::size_t size) override {
    // Running out of bytes and running out of time end the same way, as a failed read that also
    // sets the cut-off mark.
    if (received_ >= GuardedServer::kMaxRequestBytes || !is_readable()) {
      cut_off_ = true;
      return -1;
    }
    // Capping the read keeps the total within the limit: with 262,000 bytes received, a 4,096-byte
    // read asks for only 144.
    auto got = ::recv(sock_, ptr, std::min(size, GuardedServer::kMaxRequestBytes - received_), 0);
    if (got > 0) received_ += static_cast<std::size_t>(got);
    return got;
  }
  ssize_t write(const char* ptr, std::size_t size) override {
    if (!is_writable()) return -1;
    return ::send(sock_, ptr, size, MSG_NOSIGNAL);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address_of(sock_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address_of(sock_, false, ip, port);
  }
  socket_t socket() const override { return sock_; }

  // Whether a read was refused: what follows on the connection is not a request.
  bool cut_off() const { return cut_off_; }

 private:
  Clock::duration read_limit() const {
    // The nearer limit wins: with 3 s left to the deadline and 5 s of idle time, a read waits 3 s.
    // Past the deadline the result is negative and wait_for() gives up at once.
    return std::min<Clock::duration>(io_limit_, deadline_ - Clock::now());
  }

  int sock_;
  Clock::duration io_limit_;
  Clock::time_point deadline_;
  std::size_t received_ = 0;
  bool cut_off_ = false;
};

}  // namespace

void ThreadPerTask::enqueue(std::function<void()> task) {
  {
    // Counted before the thread exists, so shutdown() cannot see zero while a task is still about
    // to start.
    std::lock_guard lock(mutex_);
    ++running_;
  }
  auto run = [this, task = std::move(task)] {
    task();
    // Notifying under the lock keeps shutdown() from returning, and the queue from being
    // destroyed, between the decrement and the notification.
    std::lock_guard lock(mutex_);
    if (--running_ == 0) finished_.notify_all();
  };
  try {
    // The thread gets a copy of `run`, so the original still holds the task if starting the thread
    // fails.
    std::thread(run).detach();
  } catch (const std::system_error&) {
    run();  // no thread to be had: the task still owns a socket that must be closed
  }
}

void ThreadPerTask::shutdown() {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [this] { return running_ == 0; });
}

GuardedServer::GuardedServer(ConnectionLimits limits) : limits_(limits) {
  new_task_queue = [] { return new ThreadPerTask; };
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  // Counts this connection until the function returns, whichever way it leaves. `now` includes the
  // connection itself, so the 512th is served and the 513th goes straight to the close below.
  struct Counted {
    std::atomic<std::size_t>& count;
    std::size_t now = ++count;
    ~Counted() { --count; }
  } connection{connections_};

  bool served = false;
  if (connection.now <= kMaxConnections) {
    // Stops after the permitted number of requests, or between requests once the listening socket
    // is gone.
    for (auto left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
      if (!wait_for(sock, POLLIN, limits_.idle)) break;
      // A new stream for each request restarts both the deadline and the byte count; time spent
      // idle before the request does not use up its limit.
      DeadlineStream stream(sock, limits_.idle, Clock::now() + limits_.request);
      bool closed = false;
      served = process_request(stream, left == 1, closed, [](httplib::Request&) {});
      // After a cut-off, the unread rest of the old request could otherwise be parsed as a new
      // one.
      if (!served || closed || stream.cut_off()) break;
    }
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return served;
}

}  // namespace tavon::release
