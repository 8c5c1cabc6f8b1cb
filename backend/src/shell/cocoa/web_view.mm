#import "shell/cocoa/web_view.h"

@implementation TavonWebView

// context_menu.js cancels the menu outside text fields, so it opens only over one. WebKit's
// items there (Look Up, Translate, Spelling, Services, Inspect...) give way to the four a
// player expects, sent to the first responder like the Edit menu's.
- (void)willOpenMenu:(NSMenu*)menu withEvent:(NSEvent*)event {
  if (!self.editingMenuOnly) {
    [super willOpenMenu:menu withEvent:event];
    return;
  }
  [menu removeAllItems];
  [menu addItemWithTitle:@"Cut" action:@selector(cut:) keyEquivalent:@""];
  [menu addItemWithTitle:@"Copy" action:@selector(copy:) keyEquivalent:@""];
  [menu addItemWithTitle:@"Paste" action:@selector(paste:) keyEquivalent:@""];
  [menu addItem:[NSMenuItem separatorItem]];
  [menu addItemWithTitle:@"Select All" action:@selector(selectAll:) keyEquivalent:@""];
  [super willOpenMenu:menu withEvent:event];
}

@end
