// Where GNUstep's AppKit differs from Cocoa, in one place, each difference with its reason. The
// backend calls these and holds no `#ifdef` of its own; on Cocoa each one is AppKit's plain call.
// Objective-C++ only; for this backend's own code and its tests.
#pragma once

#ifndef __OBJC__
#error "toolkit/appkit/gnustep.hpp is for Objective-C++ sources"
#endif

#include "toolkit/toolkit.hpp"

#import <AppKit/AppKit.h>

namespace toolkit::platform {

// --- Constants: GNUstep 0.29 has only the older names ---
#ifdef GNUSTEP
constexpr NSEventType kApplicationDefinedEvent = NSApplicationDefined;
constexpr NSEventType kLeftMouseDown = NSLeftMouseDown;
constexpr NSEventType kLeftMouseUp = NSLeftMouseUp;
constexpr NSUInteger kAnyEventMask = NSAnyEventMask;
constexpr NSBezelStyle kRoundedBezel = NSRoundedBezelStyle;
#else
constexpr NSEventType kApplicationDefinedEvent = NSEventTypeApplicationDefined;
constexpr NSEventType kLeftMouseDown = NSEventTypeLeftMouseDown;
constexpr NSEventType kLeftMouseUp = NSEventTypeLeftMouseUp;
constexpr NSEventMask kAnyEventMask = NSEventMaskAny;
constexpr NSBezelStyle kRoundedBezel = NSBezelStyleRounded;
#endif

// --- Texts ---

// A string of exactly these UTF-16 code units. GNUstep takes a leading U+FEFF for a byte order
// mark, and drops it, even among UTF-16 characters, unless they come as bytes of an explicit order.
inline NSString* stringWithCharacters(const unichar* units, NSUInteger count) {
#ifdef GNUSTEP
    if (count > 0 && units[0] == 0xFEFF) {
        NSMutableData* bytes = [NSMutableData dataWithLength:count * 2];
        auto* out = static_cast<unsigned char*>([bytes mutableBytes]);
        for (NSUInteger i = 0; i < count; ++i) {
            out[2 * i] = static_cast<unsigned char>(units[i] & 0xFF);
            out[2 * i + 1] = static_cast<unsigned char>(units[i] >> 8);
        }
        return [[[NSString alloc] initWithBytes:[bytes bytes]
                                         length:[bytes length]
                                       encoding:NSUTF16LittleEndianStringEncoding] autorelease];
    }
#endif
    return [[[NSString alloc] initWithCharacters:units length:count] autorelease];
}

// --- The session ---

#ifdef GNUSTEP
namespace detail {
inline void dropLog(NSString* /*message*/) {}
// Each wait for an event takes it as soon as it is queued: see gnustep_queue.mm.
void takeQueuedEventsAtOnce();
}  // namespace detail
#endif

// What a session sets up beyond the shared application.
inline void setUpSession() {
#ifdef GNUSTEP
    detail::takeQueuedEventsAtOnce();
#ifdef NDEBUG
    // The utility writes nothing to the console, GNUstep's own NSLog chatter included.
    _NSLog_printf_handler = detail::dropLog;
#endif
    // GNUstep shows an application icon window of its own; Cocoa has the Dock, which the accessory
    // policy leaves out. Registration domain only: nothing reaches the user's defaults on disk.
    NSDictionary* defaults = [NSDictionary dictionaryWithObjectsAndKeys:@"YES", @"GSSuppressAppIcon", nil];
    [[NSUserDefaults standardUserDefaults] registerDefaults:defaults];
#endif
}

// --- The application ---

#ifdef GNUSTEP
namespace detail {
// See gnustep_menu.mm.
NSMenu* newUndrawnMenu();
}  // namespace detail
#endif

// A new menu for the main menu and its submenus, retained. Cocoa shows an accessory application's
// main menu nowhere, and still hands it the keys pressed with ⌘. GNUstep draws a main menu as a
// floating window of its own: there the menu never draws itself, and keeps its key equivalents
// (with ⌘ on GNUstep's first command key, the left Alt by default).
inline NSMenu* newMainMenu() {
#ifdef GNUSTEP
    return detail::newUndrawnMenu();
#else
    return [[NSMenu alloc] initWithTitle:@""];
#endif
}

inline void setActivationPolicy(NSApplication* application, ActivationPolicy policy) {
#ifdef GNUSTEP
    // GNUstep has no activation policy: there is no Dock, the session already keeps its
    // application icon out of sight, and the main menu is never drawn (newMainMenu).
    (void)application;
    (void)policy;
#else
    [application setActivationPolicy:static_cast<NSApplicationActivationPolicy>(policy)];
#endif
}

// After [application stop:], AppKit ends its loop only once it has handled one more event; the
// caller posts one. GNUstep's loop looks at its event queue only when its run loop wakes, and a stop
// asked from a run-loop callback (the question after the last window closed is one) would wait for
// the next timer or X event: a timer due at once wakes it.
inline void wakeStoppedLoop(NSApplication* application) {
#ifdef GNUSTEP
    [application performSelector:@selector(stop:) withObject:nil afterDelay:0];
#else
    (void)application;
#endif
}

// The wake-up timer that ended one run must not end the next one.
inline void cancelWakeUp(NSApplication* application) {
#ifdef GNUSTEP
    [NSObject cancelPreviousPerformRequestsWithTarget:application selector:@selector(stop:) object:nil];
#else
    (void)application;
#endif
}

// --- Windows ---

#ifdef GNUSTEP
namespace detail {
// See gnustep_window.mm.
Class windowClass();
}  // namespace detail
#endif

// The class of the toolkit's windows. Cocoa keeps a window of a level above the normal one above
// ordinary windows, also while another application is active. GNUstep tells an X window manager
// only a window type for such a level (a floating window is a utility window), which GNOME's
// mutter stacks among the ordinary windows: there the toolkit's windows also ask the window
// manager for the state "above" while their level is above the normal one, and a centred window
// is centred again, frame and all, once the window manager has framed it.
inline Class windowClass() {
#ifdef GNUSTEP
    return detail::windowClass();
#else
    return [NSWindow class];
#endif
}

// GNUstep reads 128, Cocoa's non-activating panel flag, as its own miniwindow mask (a window with
// no title bar). On a window that is not a panel the flag means nothing in Cocoa: leave it out.
inline NSUInteger styleMask(unsigned mask) {
#ifdef GNUSTEP
    return mask & ~static_cast<unsigned>(NonactivatingPanel);
#else
    return mask;
#endif
}

// The callers give Cocoa's levels; GNUstep numbers some of them differently (its floating level
// is 2, and 3 is its submenu level).
inline NSInteger level(int cocoaLevel) {
#ifdef GNUSTEP
    switch (cocoaLevel) {
        case 0:
            return NSNormalWindowLevel;
        case 3:
            return NSFloatingWindowLevel;
        case 8:
            return NSModalPanelWindowLevel;
        case 24:
            return NSMainMenuWindowLevel;
        case 25:
            return NSStatusWindowLevel;
        case 101:
            return NSPopUpMenuWindowLevel;
        case 1000:
            return NSScreenSaverWindowLevel;
        default:
            return cocoaLevel;
    }
#else
    return cocoaLevel;
#endif
}

// A window taken off the screen for good: Cocoa hands the key and main roles to another window;
// GNUstep leaves them with the window, and would show it again when the application is next
// activated.
inline void giveUpKeyAndMain(NSWindow* window) {
#ifdef GNUSTEP
    if ([window isKeyWindow]) [window resignKeyWindow];
    if ([window isMainWindow]) [window resignMainWindow];
#else
    (void)window;
#endif
}

// --- The workspace's notifications ---

#ifdef GNUSTEP
namespace detail {
// See gnustep_volumes.mm.
void observeVolumes(id observer, SEL action, NSString* name);
void stopObservingVolumes(id observer, NSString* name);
}  // namespace detail
#endif

// `action` is sent to the observer, with the notification, each time the system has mounted a volume
// (NSWorkspaceDidMountNotification) or unmounted one (NSWorkspaceDidUnmountNotification). Cocoa's
// NSWorkspace posts these to its own notification center. GNUstep's posts them only when one of its
// applications mounts or unmounts through it, and its center goes through the distributed one (a
// gdnc process): there, Linux's notices of the volumes' root stand in (gnustep_volumes.mm), watched
// by the run loop, and the observer gets a notification of the same name.
inline void observeVolumes(id observer, SEL action, NSString* name) {
#ifdef GNUSTEP
    detail::observeVolumes(observer, action, name);
#else
    [[[NSWorkspace sharedWorkspace]
        notificationCenter] addObserver:observer selector:action name:name object:nil];
#endif
}

inline void stopObservingVolumes(id observer, NSString* name) {
#ifdef GNUSTEP
    detail::stopObservingVolumes(observer, name);
#else
    [[[NSWorkspace sharedWorkspace] notificationCenter] removeObserver:observer name:name object:nil];
#endif
}

// --- Pop-up lists ---

// An entry put straight into a pop-up button's menu. Cocoa's pop-up button selects whatever entry
// of its menu the user chooses. GNUstep's does so only through the entries' action, which its
// cell gives the entries it makes itself (and it shows no on/off mark in a pop-up list): an entry
// made here gets the same.
inline void adoptMenuItem(NSPopUpButton* popUp, NSMenuItem* item) {
#ifdef GNUSTEP
    NSPopUpButtonCell* cell = [popUp cell];
    const SEL choose = NSSelectorFromString(@"_popUpItemAction:");
    if ([cell respondsToSelector:choose]) {
        [item setAction:choose];
        [item setTarget:cell];
    }
    [item setOnStateImage:nil];
    [item setMixedStateImage:nil];
#else
    (void)popUp;
    (void)item;
#endif
}

}  // namespace toolkit::platform
