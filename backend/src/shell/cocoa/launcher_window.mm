#import "shell/cocoa/launcher_window.h"

@implementation TavonWindow

- (BOOL)canBecomeKeyWindow {
  return YES;
}

- (BOOL)canBecomeMainWindow {
  return YES;
}

- (void)sendEvent:(NSEvent*)event {
  if (event.type == NSEventTypeLeftMouseDown) _lastMouseDown = event;
  [super sendEvent:event];
}

// Without a title bar there are no buttons for the Window menu's Close and Minimize to
// press (AppKit would only beep), so they act on the window directly.
- (void)performClose:(nullable id)sender {
  [self close];
}

- (void)performMiniaturize:(nullable id)sender {
  [self miniaturize:sender];
}

@end
