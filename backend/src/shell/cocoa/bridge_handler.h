#pragma once
// The native end of the page's transport on WKWebView.

#import <WebKit/WebKit.h>

#include <functional>
#include <string_view>

NS_ASSUME_NONNULL_BEGIN

// Passes on the text of each message that the top frame of a page at the app's own origin
// posts to the "tavonShell" handler; messages from sub-frames, from any other origin and
// of any other type are dropped. Runs on the main thread, where WebKit delivers them.
@interface TavonBridgeHandler : NSObject <WKScriptMessageHandler>
- (instancetype)initWithReceiver:(std::function<void(std::string_view)>)receiver;
- (instancetype)init NS_UNAVAILABLE;
@end

NS_ASSUME_NONNULL_END
