// The window shell on GTK 3 and WebKitGTK 4.1.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "shell/bridge_host.hpp"
#include "shell/gtk/asset_scheme.hpp"
#include "shell/gtk/bench_marks.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_scripts.hpp"
#include "shell/gtk/page_guard.hpp"
#include "shell/gtk/window_visibility.hpp"
#include "shell/outbox.hpp"
#include "shell/page_script.hpp"
#include "shell/scripts.hpp"
#include "shell/shell.hpp"

namespace tavon::shell {
namespace {

// The script world of the bridge's native side; the page's own scripts cannot reach it.
constexpr const char* kBridgeWorld = "tavon-shell";
constexpr const char* kBridgeHandler = "tavonShell";
constexpr const char* kBenchHandler = "tavonBench";
constexpr const char* kOfferHandler = "tavonOffer";
// The relay's delivery function, in the bridge's world (relay.js).
constexpr const char* kDeliver = "globalThis.__tavonRelay?.deliver";

// The page's own background (--bg-deep). Window and view start in it, so that nothing
// of the toolkit's grey or the engine's white shows before the page's first frame.
constexpr GdkRGBA kPageBackground{0, 0, 0, 1};
constexpr const char* kWindowStyle = "window { background-color: #000000; }";
// The window appears when its page has loaded; a page that never finishes loading still
// gets its window after this long.
constexpr guint kShowFallbackMs = 1500;

// Automation (WebKitWebDriver) exists only in test builds, and there only when asked.
bool automation_requested() {
#ifdef TAVON_TEST_AUTOMATION
  return g_strcmp0(g_getenv("TAVON_AUTOMATION"), "1") == 0;
#else
  return false;
#endif
}

// The detailed signal on which the messages of the script message handler `handler` come.
std::string message_signal(std::string_view handler) {
  std::string signal = "script-message-received::";
  signal += handler;
  return signal;
}

// Adds a script to the top frame of the app's own pages; `world` null means the page's.
void add_script(WebKitUserContentManager* content, const std::string& source, const char* world) {
  static const std::string kAppPagesPattern = std::string(kAppOriginPrefix).append("*");
  const char* const kAppPages[] = {kAppPagesPattern.c_str(), nullptr};
  const auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
  const auto time = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), frames, time, world, kAppPages,
                                               nullptr)
            : webkit_user_script_new(source.c_str(), frames, time, kAppPages, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

class GtkShell final : public Shell, public WindowControl {
 public:
  GtkShell()
      : outbox_(std::make_shared<Outbox>([this] { g_idle_add(&GtkShell::on_outbox_ready, this); })),
        sink_(outbox_event_sink(outbox_)) {}

  std::shared_ptr<EventSink> event_sink() override { return sink_; }

  std::expected<void, std::string> run(const AppConfig& config, Dispatcher& dispatcher,
                                       std::shared_ptr<Opener> opener) override {
    bench_mark("shell-start");
    auto start = start_address(config);
    if (!start) return std::unexpected(start.error());
    g_set_application_name(std::string(config.identity.name).c_str());
    host_ = std::make_unique<BridgeHost>(config, dispatcher, std::move(opener), outbox_, *this);

    GObjectPtr<WebKitWebContext> context(make_context(config));
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    if (auto wired = wire_bridge(content.get(), config); !wired) return wired;
    GObjectPtr<WebKitSettings> settings(make_settings(config));

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                         "user-content-manager", content.get(), "settings",
                                         settings.get(), "is-controlled-by-automation",
                                         automation_requested(), nullptr));
    bench_mark("view-created");
    webkit_web_view_set_background_color(view_, &kPageBackground);
    guard_page(view_);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    window_ = make_window(config.window);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    hide_page_with_window(GTK_WINDOW(window_), view_);
    gtk_widget_show(GTK_WIDGET(view_));

    webkit_web_view_load_uri(view_, start->c_str());
    show_fallback_ = g_timeout_add(kShowFallbackMs, &GtkShell::on_show_fallback, this);
    gtk_main();
    return {};
  }

  // WindowControl
  void minimize() override { gtk_window_iconify(GTK_WINDOW(window_)); }
  void close() override { gtk_window_close(GTK_WINDOW(window_)); }
  void toggle_maximize() override {
    if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
      gtk_window_unmaximize(GTK_WINDOW(window_));
    } else {
      gtk_window_maximize(GTK_WINDOW(window_));
    }
  }
  void start_dragging() override {
    // The page asks after its own round trip, when the pointer may have moved on: the
    // drag starts from the press itself, and only while the button is still down.
    GdkDevice* pointer =
        gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(window_)));
    GdkModifierType buttons{};
    gdk_device_get_state(pointer, gtk_widget_get_window(window_), nullptr, &buttons);
    if (!last_press_ || !(buttons & GDK_BUTTON1_MASK)) return;
    gtk_window_begin_move_drag(GTK_WINDOW(window_), GDK_BUTTON_PRIMARY, last_press_->x_root,
                               last_press_->y_root, last_press_->time);
  }
  void toggle_developer_tools() override {
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
    if (webkit_web_inspector_get_web_view(inspector)) {
      webkit_web_inspector_close(inspector);
    } else {
      webkit_web_inspector_show(inspector);
    }
  }
  WindowState state() const override {
    GtkWindow* window = GTK_WINDOW(window_);
    WindowState state;
    state.title = gtk_window_get_title(window) ? gtk_window_get_title(window) : "";
    gtk_window_get_position(window, &state.x, &state.y);
    state.width = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
    state.height = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
    state.scale_factor = gtk_widget_get_scale_factor(window_);
    GdkWindow* surface = gtk_widget_get_window(window_);
    GdkWindowState flags = surface ? gdk_window_get_state(surface) : GdkWindowState{};
    state.maximized = flags & GDK_WINDOW_STATE_MAXIMIZED;
    state.minimized = flags & GDK_WINDOW_STATE_ICONIFIED;
    state.fullscreen = flags & GDK_WINDOW_STATE_FULLSCREEN;
    state.focused = gtk_window_is_active(window);
    state.visible = gtk_widget_get_visible(window_);
    return state;
  }

 private:
  WebKitWebContext* make_context(const AppConfig& config) {
    // Ephemeral: the page keeps nothing, so the engine writes no cache or storage files.
    GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new_ephemeral());
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data.get());
    // Every page file comes from memory; there is nothing worth caching.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_asset_scheme(context, config.assets);
    if (automation_requested()) {
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    return context;
  }

  std::expected<void, std::string> wire_bridge(WebKitUserContentManager* content,
                                               const AppConfig& config) {
    if (!webkit_user_content_manager_register_script_message_handler_in_world(
            content, kBridgeHandler, kBridgeWorld)) {
      return std::unexpected("cannot register the page bridge's message handler");
    }
    g_signal_connect(content, message_signal(kBridgeHandler).c_str(), G_CALLBACK(on_bridge_message),
                     this);
    add_script(content,
               page_bridge_script(gtk_transport_script(), config.window.label,
                                  config.permissions->operations),
               nullptr);
    add_script(content, std::string(gtk_relay_script()), kBridgeWorld);
    if (bench_marks_requested() &&
        webkit_user_content_manager_register_script_message_handler_in_world(content, kBenchHandler,
                                                                             kBridgeWorld)) {
      g_signal_connect(content, message_signal(kBenchHandler).c_str(), G_CALLBACK(on_bench_mark),
                       nullptr);
      add_script(content, std::string(gtk_bench_script()), kBridgeWorld);
    }
    if (config.on_first_offer) {
      if (!webkit_user_content_manager_register_script_message_handler_in_world(
              content, kOfferHandler, kBridgeWorld)) {
        return std::unexpected("cannot register the offer watch's message handler");
      }
      on_first_offer_ = config.on_first_offer;
      g_signal_connect(content, message_signal(kOfferHandler).c_str(), G_CALLBACK(on_offer_decided),
                       this);
      add_script(content, std::string(offer_watch_script()), kBridgeWorld);
    }
    return {};
  }

  static WebKitSettings* make_settings(const AppConfig& config) {
    const WindowSettings& window = config.window;
    WebKitSettings* settings = webkit_settings_new();
    // The engine's own user agent with "Tavon/{version}" after it: servers still see the
    // engine they serve, and a studio's logs which launchers fetch its manifest.
    webkit_settings_set_user_agent_with_application_details(
        settings, std::string(config.identity.name).c_str(),
        std::string(config.identity.version_text).c_str());
    webkit_settings_set_enable_developer_extras(settings, window.developer_tools);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, FALSE);
    // The page is one still layout over a video: software rendering draws it, and keeps
    // the web process at about 60 % of the memory it takes composited on the GPU.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return settings;
  }

  static GtkWidget* make_window(const WindowSettings& settings) {
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(widget);
    GObjectPtr<GtkCssProvider> style(gtk_css_provider_new());
    gtk_css_provider_load_from_data(style.get(), kWindowStyle, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                   GTK_STYLE_PROVIDER(style.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_window_set_title(window, std::string(settings.title).c_str());
    gtk_window_set_decorated(window, settings.decorated);
    gtk_window_set_default_size(window, settings.width, settings.height);
    GdkGeometry hints{};
    hints.min_width = settings.min_width;
    hints.min_height = settings.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, settings.resizable);
    GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(
        settings.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize, kWindowIconSize,
        kWindowIconSize * 4, nullptr, nullptr));
    gtk_window_set_icon(window, icon.get());
    // Closing the window ends the event loop, and with it the launcher.
    g_signal_connect(widget, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    return widget;
  }

  static void on_bridge_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // The handler lives only in the bridge's world, which exists only on the app's own
    // pages; the address is checked once more in case a page ever got past the guard.
    const char* uri = webkit_web_view_get_uri(shell->view_);
    if (!uri || !is_app_url(uri) || !jsc_value_is_string(value)) return;
    GCharPtr text(jsc_value_to_string(value));
    if (bench_marks_requested() && shell->bench_calls_ < 4) {
      bench_mark(("ui-call-" + std::to_string(++shell->bench_calls_)).c_str());
    }
    shell->host_->handle(text.get());
  }

  // Remembers the latest primary-button press for start_dragging; the page gets it too.
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (event->button == GDK_BUTTON_PRIMARY && event->type == GDK_BUTTON_PRESS) {
      shell->last_press_ =
          Press{static_cast<int>(event->x_root), static_cast<int>(event->y_root), event->time};
    }
    return FALSE;
  }

  static void on_bench_mark(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    GCharPtr mark(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
    bench_mark(mark.get());
  }

  // Messages come only from the app's own top frame (the handler lives in the shell's
  // script world); the first one is all that counts.
  static void on_offer_decided(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (auto decided = std::exchange(shell->on_first_offer_, nullptr)) decided();
  }

  // Shown only once the page has loaded (its style sheet, art and font are in), so the
  // first frame on screen is the page's own, not an empty view.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_COMMITTED) bench_mark("page-committed");
    if (event == WEBKIT_LOAD_FINISHED) static_cast<GtkShell*>(self)->show_window();
  }

  static gboolean on_show_fallback(gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->show_fallback_ = 0;
    shell->show_window();
    return G_SOURCE_REMOVE;
  }

  void show_window() {
    if (shown_) return;
    shown_ = true;
    if (show_fallback_) g_source_remove(std::exchange(show_fallback_, 0));
    bench_mark("window-shown");
    gtk_widget_show(window_);
    gtk_window_present(GTK_WINDOW(window_));
  }

  static gboolean on_outbox_ready(gpointer self) {
    static_cast<GtkShell*>(self)->deliver_pending();
    return G_SOURCE_REMOVE;
  }

  void deliver_pending() {
    std::vector<std::string> messages = outbox_->take();
    // Before the view exists there is no page to tell; like events during a reload,
    // these are lost.
    if (messages.empty() || !view_) return;
    if (bench_marks_requested() && bench_deliveries_ < 4) {
      bench_mark(("ui-delivery-" + std::to_string(++bench_deliveries_)).c_str());
    }
    std::string script = delivery_script(kDeliver, messages);
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "launcher");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer shell) {
                       return static_cast<GtkShell*>(shell)->view_;
                     }),
                     self);
  }

  struct Press {
    int x_root, y_root;
    guint32 time;
  };
  std::optional<Press> last_press_;
  bool shown_ = false;
  int bench_calls_ = 0;
  int bench_deliveries_ = 0;
  guint show_fallback_ = 0;
  std::shared_ptr<Outbox> outbox_;
  std::shared_ptr<EventSink> sink_;
  std::unique_ptr<BridgeHost> host_;
  std::function<void()> on_first_offer_;
  GtkWidget* window_ = nullptr;    // owned by GTK's list of toplevels
  WebKitWebView* view_ = nullptr;  // owned by the window
};

}  // namespace

std::expected<std::unique_ptr<Shell>, std::string> make_shell() {
  g_set_prgname("launcher");
  bench_mark("main");
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected("cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)");
  }
  bench_mark("gtk-init");
  return std::make_unique<GtkShell>();
}

}  // namespace tavon::shell
