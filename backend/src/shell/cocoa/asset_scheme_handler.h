#pragma once
// Serves the app's own origin, tavon://localhost/, from the built-in assets.

#import <WebKit/WebKit.h>

#include <span>

#include "shell/assets.hpp"

NS_ASSUME_NONNULL_BEGIN

// Every request is answered in full from memory before startURLSchemeTask: returns, so
// no task is ever left for stopURLSchemeTask: to cancel. The assets must outlive it.
@interface TavonAssetSchemeHandler : NSObject <WKURLSchemeHandler>
- (instancetype)initWithAssets:(std::span<const tavon::shell::Asset>)assets;
- (instancetype)init NS_UNAVAILABLE;
@end

NS_ASSUME_NONNULL_END
