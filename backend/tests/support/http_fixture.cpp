/*
 * Runs small HTTP servers inside the test process, each on its own background thread bound to a
 * loopback port that the system picks. FixtureServer looks up a stored reply by path and lets the
 * library write it, while RawServer pushes fixed bytes through a plain socket. The test thread and
 * the server threads share replies, recorded requests and the stop flag, guarded by a mutex in
 * each Impl. Constructors return once connections can be made; destructors first release whatever
 * blocks the thread, then join it, and only then let the state go.
 */
#include "support/http_fixture.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tavon::test {
namespace {

#ifdef MSG_NOSIGNAL
// Passed to send(), so that writing to a client that has hung up returns an error instead of
// raising SIGPIPE.
constexpr int kNoSignal = MSG_NOSIGNAL;
#else
constexpr int kNoSignal = 0;  // the socket carries SO_NOSIGPIPE instead
#endif

// Takes the characters as unsigned char because std::tolower is undefined for negative values,
// which a plain char may hold for bytes above 0x7f.
bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// The server library files the connection's addresses among the request's headers.
bool added_by_server(std::string_view name) {
  for (std::string_view own : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"}) {
    if (same_name(name, own)) return true;
  }
  return false;
}

}  // namespace

// Runs openssl through the shell: a self-signed authority first, then a server key and signing
// request, then the certificate signed by that authority. The steps are chained with &&, so the
// first failure ends the script with a non-zero status, which becomes an exception. The keys are
// written without a passphrase, so the server can load its own unattended.
TestAuthority make_test_authority(const std::filesystem::path& folder,
                                  const ServerCertificate& server) {
  std::filesystem::create_directories(folder);
  TestAuthority files{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
  std::string dir = folder.string();
  std::string script = "cd '" + dir +
                       "' && "
                       "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                       "-keyout ca.key -out ca.pem -days 2 -subj '/CN=Tavon Test Authority' && "
                       "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                       "-keyout server.key -out server.csr -subj '/CN=127.0.0.1' && "
                       "printf 'subjectAltName=" +
                       server.name +
                       "\\nbasicConstraints=CA:FALSE\\n"
                       "extendedKeyUsage=serverAuth\\n' > server.ext && "
                       "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                       "-out server.pem -days " +
                       std::to_string(server.days) + " -extfile server.ext";
  // The parentheses make one group of the whole chain, so the redirection silences every command
  // and not just the last.
  script = "(" + script + ") >/dev/null 2>&1";
  if (std::system(script.c_str()) != 0) throw std::runtime_error("openssl failed in " + dir);
  return files;
}

// Folds repeats in the order they are stored: values "a" and "b" give "a, b". A header present
// with an empty value gives an empty string, not nullopt.
std::optional<std::string> FixtureServer::Request::header(std::string_view name) const {
  std::optional<std::string> found;
  for (const auto& [key, value] : headers) {
    if (!same_name(key, name)) continue;
    found = found ? *found + ", " + value : value;
  }
  return found;
}

struct FixtureServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  std::string scheme;
  // Guards stopping, replies and seen. It is mutable so that a const reader can lock it too.
  mutable std::mutex mutex;
  std::condition_variable stopped;
  bool stopping = false;
  std::map<std::string, Reply> replies;
  std::vector<Request> seen;

  // Called by the library on its own threads, possibly for several requests at once. The request
  // is recorded before any answer is prepared, so a client that has its reply can count on finding
  // the request in seen.
  void handle(const httplib::Request& request, httplib::Response& response) {
    // Stands unless the path has a stored reply, and is replaced by a copy, so a later change to
    // the map can't affect an answer already under way.
    Reply reply = Reply::error(404);
    {
      std::unique_lock lock(mutex);
      Request record{request.method, request.path, {}, request.body};
      for (const auto& [name, value] : request.headers) {
        if (!added_by_server(name)) record.headers.emplace_back(name, value);
      }
      seen.push_back(std::move(record));
      if (auto found = replies.find(request.path); found != replies.end()) reply = found->second;
      if (reply.framing == Framing::Never) {
        // The wait gives up the mutex while it sleeps, so other requests are still served and
        // recorded. The predicate also covers a stop that came before the wait began.
        stopped.wait(lock, [this] { return stopping; });
        return;
      }
    }
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    switch (reply.framing) {
      case Framing::Length:
        response.set_content(reply.body, "application/octet-stream");
        return;
      case Framing::Never:  // held above until the server stopped
        return;
      case Framing::Chunked: {
        // The provider runs after this method has returned, so it shares ownership of the body
        // instead of pointing at the local reply.
        auto body = std::make_shared<std::string>(std::move(reply.body));
        response.set_chunked_content_provider(
            "application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
              // Small pieces, so a download arrives in several chunks.
              std::size_t piece = std::min<std::size_t>(16 * 1024, body->size() - offset);
              // A body of 40000 bytes goes out as 16384, 16384 and 7232. An empty body writes
              // nothing and is done on the first call.
              if (piece > 0) sink.write(body->data() + offset, piece);
              if (offset + piece == body->size()) sink.done();
              return true;
            });
        return;
      }
      case Framing::Trickle:
        response.set_chunked_content_provider(
            "application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
              {
                std::unique_lock lock(mutex);
                // Doubles as the 50 ms pause between blanks and as the stop signal: a timeout goes
                // on to write, while a stop returns false and ends the response at once.
                if (stopped.wait_for(lock, std::chrono::milliseconds(50),
                                     [this] { return stopping; })) {
                  return false;
                }
              }
              return sink.write(" ", 1);
            });
        return;
      case Framing::Endless:
        response.set_chunked_content_provider("application/octet-stream",
                                              [](std::size_t, httplib::DataSink& sink) {
                                                // Static, so all endless responses send from one
                                                // buffer that outlives each of them.
                                                static const std::string kFiller(16 * 1024, ' ');
                                                return sink.write(kFiller.data(), kFiller.size());
                                              });
        return;
    }
  }
};

// Binds before the thread starts, so the port is known and a failed bind throws on the test's
// thread. It then waits until the server reports that it is running, so a stop right after
// construction finds a running server to act on.
FixtureServer::FixtureServer(const TestAuthority* tls) : impl_(std::make_unique<Impl>()) {
  if (tls) {
    impl_->server =
        std::make_unique<httplib::SSLServer>(tls->server_cert.c_str(), tls->server_key.c_str());
    impl_->scheme = "https";
  } else {
    impl_->server = std::make_unique<httplib::Server>();
    impl_->scheme = "http";
  }
  // Captures the Impl and not the FixtureServer. The Impl stays at one address, and the destructor
  // joins the thread before it is freed.
  auto handler = [impl = impl_.get()](const httplib::Request& request,
                                      httplib::Response& response) {
    impl->handle(request, response);
  };
  impl_->server->Get(".*", handler);
  impl_->server->Post(".*", handler);
  impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("fixture server cannot bind");
  impl_->thread = std::thread([server = impl_->server.get()] { server->listen_after_bind(); });
  while (!impl_->server->is_running()) std::this_thread::yield();
}

FixtureServer::~FixtureServer() {
  {
    // The flag changes under the mutex, so a handler can't check it, find it false and then miss
    // the notification before it falls asleep.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  // Held requests end first: stopping waits for every handler to return.
  impl_->stopped.notify_all();
  impl_->server->stop();
  impl_->thread.join();
}

// Replaces an earlier reply for the same path. It may be called while the server is running.
void FixtureServer::reply(std::string path, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->replies[std::move(path)] = std::move(reply);
}

std::string FixtureServer::url(std::string_view path) const {
  return impl_->scheme + "://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

// Returns a copy taken under the lock, so the caller can walk it while further requests arrive.
std::vector<FixtureServer::Request> FixtureServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

struct RawServer::Impl {
  int listener = -1;
  int port = 0;
  std::string reply;
  After after = After::Close;
  std::thread thread;
  std::mutex mutex;
  std::vector<int> held;

  // Serves one connection at a time, so a second client waits in the listen queue until the first
  // has its bytes.
  void serve() {
    while (true) {
      int connection = ::accept(listener, nullptr, nullptr);
      if (connection < 0) return;  // the listener was shut down
#ifdef SO_NOSIGPIPE
      // macOS has no MSG_NOSIGNAL: a client gone away must not kill the tests by SIGPIPE.
      int on = 1;
      ::setsockopt(connection, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
      std::string head;
      char buffer[4096];
      // Searches all that has arrived so far, since the blank line ending the head may be split
      // between two reads. If the client closes early, the loop ends and the reply is still
      // attempted.
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
      }
      std::string_view rest = reply;
      while (!rest.empty()) {
        ssize_t sent = ::send(connection, rest.data(), rest.size(), kNoSignal);
        if (sent <= 0) break;
        // send() may take only part of the data: if it takes 60 of 100 bytes, the remaining 40 go
        // in the next round.
        rest.remove_prefix(static_cast<std::size_t>(sent));
      }
      if (after == After::Close) {
        ::close(connection);
      } else {
        std::lock_guard lock(mutex);
        // Keeps the descriptor open, so the client sees neither more data nor an end until the
        // server is destroyed.
        held.push_back(connection);
      }
    }
  }
};

RawServer::RawServer(std::string reply, After after) : impl_(std::make_unique<Impl>()) {
  impl_->reply = std::move(reply);
  impl_->after = after;
  impl_->listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // Keeps child processes that tests start from inheriting the listener and holding the port open.
  if (impl_->listener >= 0) ::fcntl(impl_->listener, F_SETFD, FD_CLOEXEC);
  // Zeroed, so the port is 0 and the system picks a free one; getsockname then writes the real one
  // back into the same structure.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (impl_->listener < 0 ||
      ::bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(impl_->listener, 16) != 0 ||
      ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("raw server cannot listen");
  }
  impl_->port = ntohs(address.sin_port);
  // Started last, because serve() reads the listener, the reply and the mode without a lock.
  impl_->thread = std::thread([impl = impl_.get()] { impl->serve(); });
}

RawServer::~RawServer() {
  ::shutdown(impl_->listener, SHUT_RDWR);  // wakes the accept
  // Both the listener and the held connections are closed after the join, when the thread can no
  // longer use them or add to them.
  impl_->thread.join();
  ::close(impl_->listener);
  for (int connection : impl_->held) ::close(connection);
}

std::string RawServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

}  // namespace tavon::test
