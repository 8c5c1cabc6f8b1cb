#pragma once
// The launcher's frameless window.

#import <AppKit/AppKit.h>

NS_ASSUME_NONNULL_BEGIN

// A window without a title bar that still becomes key and main (a borderless NSWindow
// refuses both by default, which would leave the login fields deaf to the keyboard, and
// the page without the focus and blur events by which its video plays only in the active
// window), and that remembers the last primary-button press so the page's drag strip can
// move it.
@interface TavonWindow : NSWindow
@property(nonatomic, readonly, nullable) NSEvent* lastMouseDown;
@end

NS_ASSUME_NONNULL_END
