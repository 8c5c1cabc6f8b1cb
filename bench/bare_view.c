// The window benchmark's reference: a bare GTK window with a WebKitGTK view showing a
// one-line page, with the launcher's start-up marks. What it takes is the web engine's
// floor; what the launcher takes beyond it is the launcher's own.
//
//   bare_view [URL]   loads URL (the benchmark serves its one-line page over HTTP, as a
//                     browser would get it); without one, the line is given inline.
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static void mark(const char* name) {
  fprintf(stderr, "tavon-bench %s %.6f\n", name, g_get_real_time() / 1e6);
}

static void on_mark(WebKitUserContentManager* content, WebKitJavascriptResult* result,
                    gpointer unused) {
  (void)content;
  (void)unused;
  char* name = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  mark(name);
  g_free(name);
}

// The same page-side marks as the launcher's bench.js.
static const char* kMarks =
    "document.addEventListener('DOMContentLoaded', () => {"
    "  const post = (m) => window.webkit.messageHandlers.tavonBench.postMessage(m);"
    "  post('dom-content-loaded');"
    "  requestAnimationFrame(() => requestAnimationFrame(() => post('first-paint')));"
    "});";

int main(int argc, char** argv) {
  mark("main");
  gtk_init(&argc, &argv);
  mark("gtk-init");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "tavonBench");
  g_signal_connect(content, "script-message-received::tavonBench", G_CALLBACK(on_mark), NULL);
  WebKitUserScript* script =
      webkit_user_script_new(kMarks, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);
  mark("view-created");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  if (argc > 1) {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  } else {
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><p>Hello.</p>", "about:blank");
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
