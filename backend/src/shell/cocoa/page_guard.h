#pragma once
// Keeps the launcher's web view on the app's own origin.

#import <WebKit/WebKit.h>

NS_ASSUME_NONNULL_BEGIN

// Every navigation that leaves tavon://localhost/ is refused, in the top frame and in
// sub-frames alike (a file dropped on the window would otherwise replace the page); new
// windows are never opened, responses the view cannot show never become downloads, the
// page's requests for camera or microphone are denied, and a crashed web process gets
// the page loaded again instead of leaving an empty window. `onFirstLoad` runs once, when
// the first navigation has finished (or failed).
@interface TavonPageGuard : NSObject <WKNavigationDelegate, WKUIDelegate>
@property(nonatomic, copy, nullable) void (^onFirstLoad)(void);
@end

NS_ASSUME_NONNULL_END
