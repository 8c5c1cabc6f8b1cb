#pragma once
// The platform's standard application menu.

#import <AppKit/AppKit.h>

namespace tavon::shell {

// The app menu (About, Services, Hide, Hide Others, Show All, Quit), Edit (undo, redo,
// cut, copy, paste, select all: the text fields of the page take their shortcuts from
// here) and Window. `about` is sent to `target` by About.
NSMenu* make_main_menu(NSString* app_name, id target, SEL about);

}  // namespace tavon::shell
