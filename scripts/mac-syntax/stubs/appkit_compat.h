// Parse-only: Apple AppKit declarations (macOS 12 SDK) that GNUstep's AppKit lacks or
// spells differently. Not for building.
#import <AppKit/AppKit.h>

// Apple's marks a method unusable; GNUstep's leaves it declared but undefined.
#undef NS_UNAVAILABLE
#define NS_UNAVAILABLE __attribute__((unavailable))

NS_ASSUME_NONNULL_BEGIN

static const NSEventType NSEventTypeLeftMouseDown = NSLeftMouseDown;
typedef NSUInteger NSEventModifierFlags;
static const NSUInteger NSEventModifierFlagCommand = NSCommandKeyMask;
static const NSUInteger NSEventModifierFlagOption = NSAlternateKeyMask;
static const NSUInteger NSEventModifierFlagShift = NSShiftKeyMask;

typedef NSString* NSAboutPanelOptionKey;
extern NSAboutPanelOptionKey const NSAboutPanelOptionApplicationName;
extern NSAboutPanelOptionKey const NSAboutPanelOptionApplicationVersion;
extern NSAboutPanelOptionKey const NSAboutPanelOptionVersion;

typedef NS_ENUM(NSInteger, NSWindowTabbingMode) {
  NSWindowTabbingModeAutomatic,
  NSWindowTabbingModePreferred,
  NSWindowTabbingModeDisallowed
};

@interface NSWindow (AppleOnly)
@property NSWindowTabbingMode tabbingMode;
- (void)performWindowDragWithEvent:(NSEvent*)event;
@end

@interface NSApplication (AppleOnly)
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;
- (void)orderFrontStandardAboutPanelWithOptions:(NSDictionary<NSAboutPanelOptionKey, id>*)options;
@end

NS_ASSUME_NONNULL_END
