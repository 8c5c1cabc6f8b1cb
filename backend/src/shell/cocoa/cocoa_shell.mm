// The window shell on AppKit and WKWebView.

#import <AppKit/AppKit.h>
#import <WebKit/WebKit.h>
#include <dispatch/dispatch.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "shell/app_origin.hpp"
#include "shell/bridge_host.hpp"
#import "shell/cocoa/app_menu.h"
#import "shell/cocoa/asset_scheme_handler.h"
#import "shell/cocoa/bridge_handler.h"
#include "shell/cocoa/cocoa_scripts.hpp"
#import "shell/cocoa/launcher_window.h"
#import "shell/cocoa/page_guard.h"
#import "shell/cocoa/web_view.h"
#include "shell/outbox.hpp"
#include "shell/page_script.hpp"
#include "shell/scripts.hpp"
#include "shell/shell.hpp"

// Quits with the window, shows the About panel, and shows the window once AppKit has
// finished launching (an application activated earlier may not come to the front) and
// the page has loaded, so that the first frame on screen is the page's own. A page that
// never finishes loading still gets its window after a short wait.
@interface TavonAppDelegate : NSObject <NSApplicationDelegate>
@property(nonatomic, copy) NSString* appName;
@property(nonatomic, copy) NSString* appVersion;
@property(nonatomic, strong) NSWindow* window;
@property(nonatomic) BOOL launched;
@property(nonatomic) BOOL pageLoaded;
@property(nonatomic) BOOL shown;
- (void)showAbout:(id)sender;
- (void)pageDidLoad;
@end

static const NSTimeInterval kShowFallbackSeconds = 1.5;

@implementation TavonAppDelegate

- (void)applicationDidFinishLaunching:(NSNotification*)notification {
  self.launched = YES;
  [self showWhenReady];
  [self performSelector:@selector(pageDidLoad) withObject:nil afterDelay:kShowFallbackSeconds];
}

- (void)pageDidLoad {
  self.pageLoaded = YES;
  [self showWhenReady];
}

- (void)showWhenReady {
  if (self.shown || !self.launched || !self.pageLoaded) return;
  self.shown = YES;
  [self.window makeKeyAndOrderFront:nil];
  [NSApp activateIgnoringOtherApps:YES];
}

- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)application {
  return YES;
}

// AppKit ends the process right after this; it is ended the same way as on every other
// system, without running destructors that detached command tasks may still be using.
- (void)applicationWillTerminate:(NSNotification*)notification {
  std::fflush(nullptr);
  std::_Exit(0);
}

- (void)showAbout:(id)sender {
  [NSApp orderFrontStandardAboutPanelWithOptions:@{
    NSAboutPanelOptionApplicationName : self.appName,
    NSAboutPanelOptionApplicationVersion : self.appVersion,
    NSAboutPanelOptionVersion : @"",
  }];
}

@end

namespace tavon::shell {
namespace {

constexpr const char* kBridgeHandler = "tavonShell";
constexpr const char* kDeliver = "window.__tavonDeliver";

// The page's own background (--bg-deep).
NSColor* page_background() {
  return NSColor.blackColor;
}

NSString* ns_string(std::string_view text) {
  return [[NSString alloc] initWithBytes:text.data()
                                  length:text.size()
                                encoding:NSUTF8StringEncoding];
}

class CocoaShell final : public Shell, public WindowControl {
 public:
  CocoaShell()
      : outbox_(std::make_shared<Outbox>([this] {
          CocoaShell* shell = this;
          dispatch_async(dispatch_get_main_queue(), ^{
            shell->deliver_pending();
          });
        })),
        sink_(outbox_event_sink(outbox_)) {}

  std::shared_ptr<EventSink> event_sink() override { return sink_; }

  std::expected<void, std::string> run(const AppConfig& config, Dispatcher& dispatcher,
                                       std::shared_ptr<Opener> opener) override {
    auto start_text = start_address(config);
    if (!start_text) return std::unexpected(start_text.error());
    @autoreleasepool {
      host_ = std::make_unique<BridgeHost>(config, dispatcher, std::move(opener), outbox_, *this);
      NSString* script = ns_string(page_bridge_script(cocoa_transport_script(), config.window.label,
                                                      config.permissions->operations));
      NSURL* start = [NSURL URLWithString:ns_string(*start_text)];
      if (!script || !start) return std::unexpected("cannot prepare the page");

      view_ = make_web_view(config, script);
      window_ = make_window(config.window, view_);

      delegate_ = [[TavonAppDelegate alloc] init];
      delegate_.appName = ns_string(config.identity.name);
      delegate_.appVersion = ns_string(config.identity.version_text);
      delegate_.window = window_;
      TavonAppDelegate* delegate = delegate_;
      guard_.onFirstLoad = ^{
        [delegate pageDidLoad];
      };
      NSApp.delegate = delegate_;
      NSApp.mainMenu = make_main_menu(delegate_.appName, delegate_, @selector(showAbout:));

      [view_ loadRequest:[NSURLRequest requestWithURL:start]];
    }
    // Returns only if the loop is stopped; quitting ends the process in the delegate.
    [NSApp run];
    return {};
  }

  // WindowControl
  void minimize() override { [window_ miniaturize:nil]; }
  void close() override { [window_ close]; }
  void toggle_maximize() override { [window_ zoom:nil]; }
  void start_dragging() override {
    // The press arrived before the page asked; while the button stays down, AppKit moves
    // the window with the pointer from there.
    if (NSEvent* press = window_.lastMouseDown) [window_ performWindowDragWithEvent:press];
  }
  void toggle_developer_tools() override {
    // WebKit has no public call to open its inspector; in builds with developer tools the
    // page is inspectable and the inspector opens from the context menu.
  }
  WindowState state() const override {
    WindowState state;
    state.title = window_.title.UTF8String ?: "";
    // The page sees positions from the top left of the primary screen, like elsewhere.
    NSRect frame = window_.frame;
    NSScreen* primary = NSScreen.screens.firstObject;
    CGFloat top = primary ? NSMaxY(primary.frame) : NSMaxY(frame);
    state.x = static_cast<int>(NSMinX(frame));
    state.y = static_cast<int>(top - NSMaxY(frame));
    NSRect content = [window_ contentRectForFrameRect:frame];
    state.width = static_cast<int>(NSWidth(content));
    state.height = static_cast<int>(NSHeight(content));
    state.scale_factor = window_.backingScaleFactor;
    state.maximized = [window_ isZoomed];
    state.minimized = [window_ isMiniaturized];
    state.fullscreen = ([window_ styleMask] & NSWindowStyleMaskFullScreen) != 0;
    state.focused = [window_ isKeyWindow];
    state.visible = [window_ isVisible];
    return state;
  }

 private:
  WKWebView* make_web_view(const AppConfig& config, NSString* bridge_script) {
    WKWebViewConfiguration* configuration = [[WKWebViewConfiguration alloc] init];
    scheme_handler_ = [[TavonAssetSchemeHandler alloc] initWithAssets:config.assets];
    [configuration setURLSchemeHandler:scheme_handler_ forURLScheme:@(kAppScheme)];

    CocoaShell* shell = this;
    bridge_handler_ = [[TavonBridgeHandler alloc] initWithReceiver:[shell](std::string_view text) {
      shell->host_->handle(text);
    }];
    WKUserContentController* content = configuration.userContentController;
    [content addScriptMessageHandler:bridge_handler_ name:@(kBridgeHandler)];
    [content addUserScript:[[WKUserScript alloc]
                                 initWithSource:bridge_script
                                  injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                               forMainFrameOnly:YES]];
    // The page's first offer, for the launcher's own update (offer_watch.js); the handler
    // passes on only the app's own top frame's messages, and only the first counts.
    if (config.on_first_offer) {
      on_first_offer_ = config.on_first_offer;
      offer_handler_ = [[TavonBridgeHandler alloc] initWithReceiver:[shell](std::string_view) {
        if (auto decided = std::exchange(shell->on_first_offer_, nullptr)) decided();
      }];
      [content addScriptMessageHandler:offer_handler_ name:@"tavonOffer"];
      [content addUserScript:[[WKUserScript alloc]
                                   initWithSource:ns_string(offer_watch_script())
                                    injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                                 forMainFrameOnly:YES]];
    }
    // Builds with developer tools keep the engine's menu: it is where the inspector opens.
    NSString* menu_script = ns_string(cocoa_context_menu_script());
    if (menu_script && !config.window.developer_tools) {
      [content addUserScript:[[WKUserScript alloc]
                                   initWithSource:menu_script
                                    injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                                 forMainFrameOnly:YES]];
    }

    // The background video starts by itself.
    configuration.mediaTypesRequiringUserActionForPlayback = WKAudiovisualMediaTypeNone;
    // The engine's own user agent with "Tavon/{version}" after it: servers still see the
    // engine they serve, and a studio's logs which launchers fetch its manifest.
    std::string application(config.identity.name);
    application.append("/").append(config.identity.version_text);
    configuration.applicationNameForUserAgent = ns_string(application);

    TavonWebView* view =
        [[TavonWebView alloc] initWithFrame:NSMakeRect(0, 0, config.window.width, config.window.height)
                           configuration:configuration];
    view.editingMenuOnly = !config.window.developer_tools;
    guard_ = [[TavonPageGuard alloc] init];
    view.navigationDelegate = guard_;
    view.UIDelegate = guard_;
    view.allowsBackForwardNavigationGestures = NO;
    view.allowsMagnification = NO;
    // Until the page paints, the view shows the page's background, not white.
    view.underPageBackgroundColor = page_background();
    view.autoresizingMask = NSViewWidthSizable | NSViewHeightSizable;
    if (config.window.developer_tools) {
      if (@available(macOS 13.3, *)) view.inspectable = YES;
    }
    return view;
  }

  static TavonWindow* make_window(const WindowSettings& settings, WKWebView* view) {
    NSWindowStyleMask style = NSWindowStyleMaskBorderless;
    if (settings.minimizable) style |= NSWindowStyleMaskMiniaturizable;
    if (settings.closable) style |= NSWindowStyleMaskClosable;
    if (settings.resizable) style |= NSWindowStyleMaskResizable;
    if (settings.decorated) style |= NSWindowStyleMaskTitled;
    TavonWindow* window = [[TavonWindow alloc]
        initWithContentRect:NSMakeRect(0, 0, settings.width, settings.height)
                  styleMask:style
                    backing:NSBackingStoreBuffered
                      defer:NO];
    // The shell keeps its own reference; AppKit must not release the window on close too.
    window.releasedWhenClosed = NO;
    window.title = ns_string(settings.title);
    window.contentMinSize = NSMakeSize(settings.min_width, settings.min_height);
    window.hasShadow = YES;
    window.backgroundColor = page_background();
    window.tabbingMode = NSWindowTabbingModeDisallowed;
    window.contentView = view;
    window.initialFirstResponder = view;  // keys go to the page from the start
    // Not centred: new windows go to the top left of the screen's usable area, as
    // AppKit cascades them.
    if (NSScreen* screen = NSScreen.mainScreen ?: NSScreen.screens.firstObject) {
      NSRect usable = screen.visibleFrame;
      [window cascadeTopLeftFromPoint:NSMakePoint(NSMinX(usable), NSMaxY(usable))];
    }
    return window;
  }

  void deliver_pending() {
    std::vector<std::string> messages = outbox_->take();
    // Before the view exists there is no page to tell; like events during a reload,
    // these are lost.
    if (messages.empty() || !view_) return;
    NSString* script = ns_string(delivery_script(kDeliver, messages));
    if (script) [view_ evaluateJavaScript:script completionHandler:nil];
  }

  std::shared_ptr<Outbox> outbox_;
  std::shared_ptr<EventSink> sink_;
  std::unique_ptr<BridgeHost> host_;
  TavonAppDelegate* delegate_ = nil;
  TavonAssetSchemeHandler* scheme_handler_ = nil;
  TavonBridgeHandler* bridge_handler_ = nil;
  TavonBridgeHandler* offer_handler_ = nil;
  std::function<void()> on_first_offer_;
  TavonPageGuard* guard_ = nil;  // the view's delegates are weak references
  WKWebView* view_ = nil;
  TavonWindow* window_ = nil;
};

}  // namespace

std::expected<std::unique_ptr<Shell>, std::string> make_shell() {
  if (![NSThread isMainThread]) {
    return std::unexpected("the window shell must be started on the main thread");
  }
  @autoreleasepool {
    [NSApplication sharedApplication];
    // A regular application with a Dock icon and a menu bar, also when started outside
    // its bundle.
    [NSApp setActivationPolicy:NSApplicationActivationPolicyRegular];
  }
  return std::make_unique<CocoaShell>();
}

}  // namespace tavon::shell
