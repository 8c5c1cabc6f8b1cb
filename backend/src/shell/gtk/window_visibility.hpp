#pragma once
// Lets the page know when nobody can see the window, where WebKitGTK does not tell it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tavon::shell {

// WebKitGTK (2.50, measured under X11 with openbox) takes its page for hidden only when
// the window is minimised (its iconified state): a window the window manager unmaps for
// another desktop, or one that another window covers whole, keeps a "visible" page that
// goes on painting for nobody. The view is unmapped while the window is, or while it is
// fully covered (X11 reports that only without a compositor), which WebKit does count.
// Remove when WebKitGTK follows the window's own mapping and visibility.
void hide_page_with_window(GtkWindow* window, WebKitWebView* view);

}  // namespace tavon::shell
