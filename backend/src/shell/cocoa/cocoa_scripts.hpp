#pragma once
// The WKWebView backend's own scripts, built in from cocoa/*.js at build time.

#include <string_view>

namespace tavon::shell {

std::string_view cocoa_transport_script();     // transport.js: the page's end of the bridge
std::string_view cocoa_context_menu_script();  // context_menu.js: no menu outside text fields

}  // namespace tavon::shell
