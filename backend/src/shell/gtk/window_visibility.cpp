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

gboolean on_unmap(GtkWidget* window, GdkEvent*, gpointer view) {
  // Minimising unmaps too; the window's state says so before the unmap arrives.
  GdkWindow* surface = gtk_widget_get_window(window);
  if (surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
  set_page_seen(GTK_WIDGET(view), false);
  return FALSE;
}

}  // namespace

void hide_page_with_window(GtkWindow* window, WebKitWebView* view) {
  GtkWidget* widget = GTK_WIDGET(window);
  gtk_widget_add_events(widget, GDK_STRUCTURE_MASK);
  g_signal_connect(widget, "map-event", G_CALLBACK(on_map), view);
  g_signal_connect(widget, "unmap-event", G_CALLBACK(on_unmap), view);
}

}  // namespace tavon::shell
