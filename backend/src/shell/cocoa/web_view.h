#pragma once
// The launcher's WKWebView: its context menu, in the text fields where it opens at all,
// holds only the editing items.

#import <WebKit/WebKit.h>

@interface TavonWebView : WKWebView
// Whether the context menu is cut down to the editing items; off in builds with
// developer tools, whose inspector opens from the engine's menu.
@property(nonatomic) BOOL editingMenuOnly;
@end
