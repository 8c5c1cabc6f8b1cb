#import "shell/cocoa/bridge_handler.h"

#include <cstring>

#include "shell/app_origin.hpp"

@implementation TavonBridgeHandler {
  std::function<void(std::string_view)> _receiver;
}

- (instancetype)initWithReceiver:(std::function<void(std::string_view)>)receiver {
  if ((self = [super init])) _receiver = std::move(receiver);
  return self;
}

- (void)userContentController:(WKUserContentController*)controller
      didReceiveScriptMessage:(WKScriptMessage*)message {
  WKFrameInfo* frame = message.frameInfo;
  WKSecurityOrigin* origin = frame.securityOrigin;
  const char* scheme = origin.protocol.UTF8String;
  const char* host = origin.host.UTF8String;
  if (!frame.isMainFrame || !scheme || !host ||
      !tavon::shell::is_app_origin(scheme, host, static_cast<int>(origin.port))) {
    return;
  }
  if (![message.body isKindOfClass:[NSString class]]) return;
  NSString* body = message.body;
  const char* text = body.UTF8String;
  if (text) _receiver(std::string_view(text, std::strlen(text)));
}

@end
