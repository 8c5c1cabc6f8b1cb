#pragma once
// The app's own origin, tavon://localhost/, where every backend serves the page's files.
// Nothing else may be shown in the window, and only pages here may talk to the bridge.

#include <optional>
#include <string>
#include <string_view>

namespace tavon::shell {

inline constexpr const char* kAppScheme = "tavon";
inline constexpr const char* kAppHost = "localhost";
inline constexpr std::string_view kAppOriginPrefix = "tavon://localhost/";

// True for addresses at the app's own origin.
bool is_app_url(std::string_view uri);

// True for the origin of a page at the app's own origin, as a web engine reports it:
// scheme "tavon", host "localhost", no port (0).
bool is_app_origin(std::string_view scheme, std::string_view host, int port);

// The address of an asset path: "/index.html" -> "tavon://localhost/index.html".
std::string app_url(std::string_view asset_path);

// The asset path an address at the app's origin asks for, without its query and fragment:
// "tavon://localhost/main.js?v=2" -> "/main.js". Nothing for other addresses.
std::optional<std::string_view> app_path(std::string_view uri);

}  // namespace tavon::shell
