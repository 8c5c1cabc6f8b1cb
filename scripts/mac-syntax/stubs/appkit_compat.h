// Parse-only: the AppKit declarations the Cocoa shell uses that GNUstep's AppKit lacks or
// spells differently, as Apple's AppKit declares them (names, types, values and
// availability from Apple's documentation; docs/macos.md lists each). Not for building.
#import <AppKit/AppKit.h>

// Apple's marks a method unusable; GNUstep's leaves it declared but undefined.
#undef NS_UNAVAILABLE
#define NS_UNAVAILABLE __attribute__((unavailable))

#define TAVON_APPKIT_MACOS(version) __attribute__((availability(macos, introduced = version)))

NS_ASSUME_NONNULL_BEGIN

// NSEvent.h: NSEventType and NSEventModifierFlags under their macOS 10.12 names. GNUstep
// already has the NSEventModifierFlags type and the same bit values under the old names.
static const NSEventType NSEventTypeLeftMouseDown TAVON_APPKIT_MACOS(10.12) = NSLeftMouseDown;
static const NSEventModifierFlags NSEventModifierFlagShift TAVON_APPKIT_MACOS(10.12) = 1 << 17;
static const NSEventModifierFlags NSEventModifierFlagOption TAVON_APPKIT_MACOS(10.12) = 1 << 19;
static const NSEventModifierFlags NSEventModifierFlagCommand TAVON_APPKIT_MACOS(10.12) = 1 << 20;

// NSApplication.h
typedef NSString* NSAboutPanelOptionKey;
extern NSAboutPanelOptionKey const NSAboutPanelOptionApplicationName TAVON_APPKIT_MACOS(10.13);
extern NSAboutPanelOptionKey const NSAboutPanelOptionApplicationVersion TAVON_APPKIT_MACOS(10.13);
extern NSAboutPanelOptionKey const NSAboutPanelOptionVersion TAVON_APPKIT_MACOS(10.13);

// NSWindow.h
typedef NS_ENUM(NSInteger, NSWindowTabbingMode) {
  NSWindowTabbingModeAutomatic,
  NSWindowTabbingModePreferred,
  NSWindowTabbingModeDisallowed
} TAVON_APPKIT_MACOS(10.12);

@interface NSWindow (AppleOnly)
@property NSWindowTabbingMode tabbingMode TAVON_APPKIT_MACOS(10.12);
- (void)performWindowDragWithEvent:(NSEvent*)event TAVON_APPKIT_MACOS(10.11);
@end

@interface NSApplication (AppleOnly)
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;
- (void)orderFrontStandardAboutPanelWithOptions:(NSDictionary<NSAboutPanelOptionKey, id>*)options;
@end

@interface NSMenu (AppleOnly)
- (void)removeAllItems TAVON_APPKIT_MACOS(10.6);
@end

@interface NSView (AppleOnly)
- (void)willOpenMenu:(NSMenu*)menu withEvent:(NSEvent*)event TAVON_APPKIT_MACOS(10.11);
@end

NS_ASSUME_NONNULL_END
