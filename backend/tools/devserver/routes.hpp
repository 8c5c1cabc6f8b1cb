#pragma once
// What tavon-devserver answers: the release folder's files and the authentication API.

#include <httplib.h>

#include <memory>

#include "login_limiter.hpp"
#include "passwords.hpp"
#include "release_root.hpp"
#include "sessions.hpp"

namespace tavon::release {

struct DevServerState {
  DevServerState(ReleaseRoot root, UserTable users)
      : root(std::move(root)), users(std::move(users)) {}
  ReleaseRoot root;
  UserTable users;
  SessionStore sessions;
  LoginLimiter limiter;
};

// Adds the routes, the per-request log line (to stderr) and the body size limit.
void install_routes(httplib::Server& server, std::shared_ptr<DevServerState> state);

}  // namespace tavon::release
