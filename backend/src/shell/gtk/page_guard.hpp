#pragma once
// Keeps the launcher's web view on the app's own origin. The native message handler
// cannot tell which page posted a message, so no other page may ever be shown: every
// navigation and sub-frame load that leaves the origin is refused, new windows are never
// opened, downloads never start, the page's permission requests (camera, location,
// notifications...) are denied, and there is no context menu but the editing items of a
// text field.

#include <webkit2/webkit2.h>

namespace tavon::shell {

void guard_page(WebKitWebView* view);

}  // namespace tavon::shell
