#pragma once
// A scripted authentication server on 127.0.0.1: each path answers as the test says and
// every request is recorded as it arrived.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace tavon::test {

struct ScriptedReply {
  int status = 200;
  std::string body;
  bool endless_body = false;  // streams bytes until the client goes away
  bool never_answer = false;  // holds the request without sending a byte
};

struct ReceivedRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;

  // The value of the one header of that (lower-case) name, or "<absent>".
  std::string header(const std::string& name) const;
};

class AuthServer {
 public:
  AuthServer();
  ~AuthServer();
  AuthServer(const AuthServer&) = delete;

  // "http://127.0.0.1:PORT", without a trailing slash.
  std::string base_url() const;
  // How every later request to `path` ("/auth/login", "/auth/ticket") is answered.
  // Unscripted paths answer 404.
  void script(const std::string& path, ScriptedReply reply);
  std::vector<ReceivedRequest> received() const;

 private:
  void handle(const std::string& path, ReceivedRequest request, void* response);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool stopping_ = false;
  std::map<std::string, ScriptedReply> replies_;
  std::vector<ReceivedRequest> received_;
};

}  // namespace tavon::test
