#pragma once
// The app's own origin, tavon://localhost/, served from the built-in assets by the
// shared AssetServer.

#include <webkit2/webkit2.h>

#include <span>
#include <string_view>

#include "shell/app_origin.hpp"
#include "shell/assets.hpp"

namespace tavon::shell {

// Registers the scheme on the context: its requests are answered from `assets`, which
// must outlive the context. The scheme counts as secure (the page may use the clipboard)
// and CORS-enabled (module scripts and fetch() work on it, and the page may fetch the
// release manifest from an http(s) server that allows it).
void register_asset_scheme(WebKitWebContext* context, std::span<const Asset> assets);

}  // namespace tavon::shell
