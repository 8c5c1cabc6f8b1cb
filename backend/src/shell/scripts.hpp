#pragma once
// Scripts built into the shell from its .js files at build time.

#include <string_view>

namespace tavon::shell {

// bridge.js: defines window.__shell; shared by every shell backend.
std::string_view bridge_script();
// offer_watch.js: posts "decided" to the "tavonOffer" handler once the page has decided its
// first offer; injected only where AppConfig::on_first_offer is set.
std::string_view offer_watch_script();

}  // namespace tavon::shell
