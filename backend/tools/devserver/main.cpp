// tavon-devserver: a release folder and the authentication API on this machine, so the
// launcher can be tried end to end without any outside service.

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

#include "cli/terminal.hpp"
#include "guarded_server.hpp"
#include "options.hpp"
#include "routes.hpp"

namespace {

using namespace tavon::release;

int hash_password(const HashPasswordOptions& options) {
  auto line = make_user_line(
      options.username, tavon::cli::read_password(std::cin, std::cerr, "password: ").value_or(""));
  if (!line) {
    std::cerr << "tavon-devserver: " << line.error() << "\n";
    return 2;
  }
  std::cout << *line << "\n";
  return 0;
}

// A port left in TIME_WAIT by an earlier run may be bound again at once; a port another
// process listens on may not (the library's default, SO_REUSEPORT, would share it and
// split the requests between the two servers).
void reuse_address_only(socket_t sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

bool is_loopback(const std::string& host) {
  return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

int serve(const ServeOptions& options) {
  std::error_code error;
  if (!std::filesystem::is_directory(options.root, error)) {
    std::cerr << "tavon-devserver: --root " << options.root << " is not a folder\n";
    return 2;
  }
  UserTable users;
  if (options.users) {
    auto loaded = UserTable::load(*options.users);
    if (!loaded) {
      std::cerr << "tavon-devserver: " << loaded.error() << "\n";
      return 2;
    }
    users = std::move(*loaded);
  } else {
    std::cerr << "tavon-devserver: no --users file; every login is refused\n";
  }
  if (!is_loopback(options.host)) {
    std::cerr << "tavon-devserver: warning: listening on " << options.host
              << ", reachable from other machines\n";
  }

  // Signals are taken by one thread that stops the server; blocked here, before the
  // server's worker threads exist, so that they inherit the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::unique_ptr<httplib::Server> server;
  if (options.cert) {
    // TLS connections keep the library's own handling: a bounded pool of threads, with
    // shorter waits than its defaults.
    server = std::make_unique<httplib::SSLServer>(options.cert->c_str(), options.key->c_str());
    server->new_task_queue = [] { return new httplib::ThreadPool(64); };
    server->set_keep_alive_timeout(2);
    server->set_read_timeout(2, 0);
  } else {
    ConnectionLimits limits;
    if (options.idle_limit) limits.idle = *options.idle_limit;
    if (options.request_limit) limits.request = *options.request_limit;
    server = std::make_unique<GuardedServer>(limits);
  }
  // The library listens with a backlog of 5, fixed when it was built: a burst of clients
  // overflows it, and each connection dropped so waits a second or more for its SYN to be
  // sent again. Listening again on the bound socket raises the backlog.
  socket_t listening = INVALID_SOCKET;
  server->set_socket_options([&listening](socket_t sock) {
    reuse_address_only(sock);
    listening = sock;
  });
  if (!server->is_valid()) {
    std::cerr << "tavon-devserver: cannot use the certificate or key\n";
    return 2;
  }
  auto state = std::make_shared<DevServerState>(ReleaseRoot(options.root), std::move(users));
  install_routes(*server, state);

  int port = options.port;
  errno = 0;
  if (port == 0) {
    port = server->bind_to_any_port(options.host);
  } else if (!server->bind_to_port(options.host, port)) {
    port = -1;
  }
  if (port < 0) {
    int why = errno;
    std::cerr << "tavon-devserver: cannot listen on " << options.host << ":" << options.port;
    if (why == EADDRINUSE) {
      std::cerr << ": the port is in use (another tavon-devserver?); stop that one or pick "
                   "another --port\n";
    } else {
      std::cerr << (why ? std::string(": ") + std::strerror(why) : std::string()) << "\n";
    }
    return 1;
  }
  if (::listen(listening, SOMAXCONN) != 0) {
    std::cerr << "tavon-devserver: cannot listen on " << options.host << ":" << port << ": "
              << std::strerror(errno) << "\n";
    return 1;
  }
  bool bracket = options.host.find(':') != std::string::npos;
  std::cout << "tavon-devserver: serving " << state->root.folder().string() << " at "
            << (options.cert ? "https://" : "http://") << (bracket ? "[" : "") << options.host
            << (bracket ? "]" : "") << ":" << port << std::endl;

  std::atomic<bool> finished{false};
  std::thread stopper([&server, &signals, &finished] {
    int received = 0;
    sigwait(&signals, &received);
    // stop() does nothing to a server that is not running yet: a signal that comes as soon
    // as the address is printed would be lost, and the server would serve on for ever.
    while (!finished && !server->is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    server->stop();
  });
  bool listened = server->listen_after_bind();
  finished = true;
  pthread_kill(stopper.native_handle(), SIGUSR1);  // wakes the stopper if nobody else did
  stopper.join();
  std::cerr << "tavon-devserver: stopped\n";
  return listened ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  auto command = parse_devserver_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!command) {
    std::cerr << "tavon-devserver: " << command.error() << " (see tavon-devserver --help)\n";
    return 2;
  }
  if (std::holds_alternative<ShowHelp>(*command)) {
    std::cout << kDevServerUsage;
    return 0;
  }
  if (auto* hash = std::get_if<HashPasswordOptions>(&*command)) return hash_password(*hash);
  return serve(std::get<ServeOptions>(*command));
}
