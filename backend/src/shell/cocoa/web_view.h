#pragma once
// The launcher's WKWebView: its context menu, in the text fields where it opens at all,
// holds only the editing items.

#import <WebKit/WebKit.h>

@interface TavonWebView : WKWebView
@end
