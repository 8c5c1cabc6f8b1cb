#import "shell/cocoa/app_menu.h"

namespace tavon::shell {
namespace {

NSMenuItem* add_item(NSMenu* menu, NSString* title, SEL action, NSString* key,
                     NSEventModifierFlags modifiers = NSEventModifierFlagCommand) {
  NSMenuItem* item = [menu addItemWithTitle:title action:action keyEquivalent:key];
  item.keyEquivalentModifierMask = modifiers;
  return item;
}

// A top-level menu of the menu bar.
NSMenu* add_submenu(NSMenu* bar, NSString* title) {
  NSMenuItem* holder = [bar addItemWithTitle:title action:nullptr keyEquivalent:@""];
  NSMenu* menu = [[NSMenu alloc] initWithTitle:title];
  holder.submenu = menu;
  return menu;
}

}  // namespace

NSMenu* make_main_menu(NSString* app_name, id target, SEL about) {
  NSMenu* bar = [[NSMenu alloc] initWithTitle:@""];

  // AppKit titles the first menu with the application's name, whatever it is called here.
  NSMenu* app = add_submenu(bar, app_name);
  add_item(app, [@"About " stringByAppendingString:app_name], about, @"").target = target;
  [app addItem:[NSMenuItem separatorItem]];
  NSMenu* services = [[NSMenu alloc] initWithTitle:@"Services"];
  add_item(app, @"Services", nullptr, @"").submenu = services;
  NSApp.servicesMenu = services;
  [app addItem:[NSMenuItem separatorItem]];
  add_item(app, [@"Hide " stringByAppendingString:app_name], @selector(hide:), @"h");
  add_item(app, @"Hide Others", @selector(hideOtherApplications:), @"h",
           NSEventModifierFlagCommand | NSEventModifierFlagOption);
  add_item(app, @"Show All", @selector(unhideAllApplications:), @"");
  [app addItem:[NSMenuItem separatorItem]];
  add_item(app, [@"Quit " stringByAppendingString:app_name], @selector(terminate:), @"q");

  // Sent to the first responder: the web view handles them for the focused field.
  NSMenu* edit = add_submenu(bar, @"Edit");
  add_item(edit, @"Undo", NSSelectorFromString(@"undo:"), @"z");
  add_item(edit, @"Redo", NSSelectorFromString(@"redo:"), @"z",
           NSEventModifierFlagCommand | NSEventModifierFlagShift);
  [edit addItem:[NSMenuItem separatorItem]];
  add_item(edit, @"Cut", @selector(cut:), @"x");
  add_item(edit, @"Copy", @selector(copy:), @"c");
  add_item(edit, @"Paste", @selector(paste:), @"v");
  add_item(edit, @"Select All", @selector(selectAll:), @"a");

  NSMenu* window = add_submenu(bar, @"Window");
  add_item(window, @"Minimize", @selector(performMiniaturize:), @"m");
  add_item(window, @"Close", @selector(performClose:), @"w");
  [window addItem:[NSMenuItem separatorItem]];
  add_item(window, @"Bring All to Front", @selector(arrangeInFront:), @"", 0);
  NSApp.windowsMenu = window;

  return bar;
}

}  // namespace tavon::shell
