#pragma once
// Lets the page know when nobody can see the window, where WebKitGTK does not tell it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tavon::shell {

// WebKitGTK (2.50, measured under X11 with openbox) takes its page for hidden only when
// the window is minimised (its iconified state): a window that the window manager unmaps
// otherwise, as for another desktop, keeps a "visible" page that goes on working for
// nobody. The view is unmapped with such a window, which WebKit does count. A minimised
// window is left to WebKit, which keeps the page's last picture for its return, where an
// unmapped view would come back black until the page has painted again.
// Remove when WebKitGTK follows the window's own mapping.
void hide_page_with_window(GtkWindow* window, WebKitWebView* view);

}  // namespace tavon::shell
