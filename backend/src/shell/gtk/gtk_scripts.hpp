#pragma once
// The WebKitGTK backend's own scripts, built in from gtk/*.js at build time.

#include <string_view>

namespace tavon::shell {

std::string_view gtk_transport_script();  // transport.js: page-world side of the bridge
std::string_view gtk_relay_script();      // relay.js: isolated-world side, media fix-up
std::string_view gtk_bench_script();      // bench.js: start-up marks (benchmark builds)

}  // namespace tavon::shell
