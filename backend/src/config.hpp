#pragma once
// What the launcher knows about where it runs, fixed at build time. Tests and tools build
// their own Config; the launcher uses build_config() (build_config.hpp).

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tavon {

// Limits every HTTP request gets, so that none can hang for ever. There is deliberately
// no limit on a transfer's total time: a large download on a slow line must complete.
struct HttpSettings {
  std::chrono::seconds connect_timeout{30};
  // A transfer that stays under min_transfer_rate (bytes per second) for stall_timeout
  // fails: a silent peer as "timed out", a trickle as "too slow".
  std::chrono::seconds stall_timeout{60};
  long min_transfer_rate = 1024;
  // The whole of a short exchange whose reply is a few lines (sign-in, launch ticket): a
  // server that trickles just above the rate limit must not hold a player for hours.
  // Downloads take no such limit.
  std::chrono::seconds reply_deadline{30};
  // A certificate bundle trusted besides the system's store (tests' own authority).
  std::optional<std::string> extra_ca_file;
  // Sent as User-Agent with every request; empty: none is sent.
  std::string user_agent;
};

struct Config {
  std::string platform_key;   // "mac", "win64" or "other"
  std::string auth_base_url;  // no trailing slash
  std::string manifest_url;   // launcher-cli's default; the page has its own copy
  HttpSettings http;
  // PEM public keys; with any, only a manifest signed by one of them is installed.
  std::vector<std::string> release_keys;
  // The launcher's own update feed; empty: it never updates itself (nor without keys).
  std::string launcher_feed_url = {};
};

}  // namespace tavon
