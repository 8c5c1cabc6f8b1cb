#import "shell/cocoa/asset_scheme_handler.h"

#include <memory>
#include <optional>
#include <string>

#include "shell/asset_server.hpp"

@implementation TavonAssetSchemeHandler {
  std::unique_ptr<tavon::shell::AssetServer> _server;
}

- (instancetype)initWithAssets:(std::span<const tavon::shell::Asset>)assets {
  if ((self = [super init])) _server = std::make_unique<tavon::shell::AssetServer>(assets);
  return self;
}

- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)task {
  NSURLRequest* request = task.request;
  const char* url = request.URL.absoluteString.UTF8String;
  NSString* range_value = [request valueForHTTPHeaderField:@"Range"];
  std::optional<std::string> range;
  if (range_value.UTF8String) range = std::string(range_value.UTF8String);

  tavon::shell::AssetResponse answer = _server->respond(url ? url : "", range);

  NSMutableDictionary<NSString*, NSString*>* fields = [NSMutableDictionary dictionary];
  for (const auto& [name, value] : answer.headers) {
    NSString* key = @(name.c_str());
    NSString* text = @(value.c_str());
    if (key && text) fields[key] = text;
  }
  NSHTTPURLResponse* response = [[NSHTTPURLResponse alloc] initWithURL:request.URL
                                                            statusCode:answer.status
                                                           HTTPVersion:@"HTTP/1.1"
                                                          headerFields:fields];
  [task didReceiveResponse:response];
  std::string_view body = answer.body();
  if (!body.empty()) [task didReceiveData:[NSData dataWithBytes:body.data() length:body.size()]];
  [task didFinish];
}

- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)task {
  // Nothing is in flight: every task was finished when it started.
}

@end
