#include "shell/gtk/window_visibility.hpp"

namespace tavon::shell {
namespace {

void set_page_seen(GtkWidget* view, bool seen) {
  if (gtk_widget_get_child_visible(view) == seen) return;
  // Child visibility unmaps the view without a new layout, so the page comes back as it
  // was. Unmapping takes the keyboard focus from the view; the window's only content
  // gets it back, or the page would stay unfocused until clicked.
  gtk_widget_set_child_visible(view, seen);
  if (seen) gtk_widget_grab_focus(view);
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer view) {
  set_page_seen(GTK_WIDGET(view), true);
  return FALSE;
}

gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer view) {
  set_page_seen(GTK_WIDGET(view), false);
  return FALSE;
}

gboolean on_visibility(GtkWidget*, GdkEventVisibility* event, gpointer view) {
  set_page_seen(GTK_WIDGET(view), event->state != GDK_VISIBILITY_FULLY_OBSCURED);
  return FALSE;
}

}  // namespace

void hide_page_with_window(GtkWindow* window, WebKitWebView* view) {
  GtkWidget* widget = GTK_WIDGET(window);
  gtk_widget_add_events(widget, GDK_STRUCTURE_MASK | GDK_VISIBILITY_NOTIFY_MASK);
  g_signal_connect(widget, "map-event", G_CALLBACK(on_map), view);
  g_signal_connect(widget, "unmap-event", G_CALLBACK(on_unmap), view);
  g_signal_connect(widget, "visibility-notify-event", G_CALLBACK(on_visibility), view);
}

}  // namespace tavon::shell
