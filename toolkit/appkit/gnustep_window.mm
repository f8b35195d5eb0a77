// GNUstep only: the toolkit's windows, which ask an X window manager to keep them above ordinary
// windows while their level is above the normal one (see windowClass in gnustep.hpp).
//
// GNUstep's X backend (0.29) gives a window of the floating level the window type "utility" and
// the states "skip task bar" and "skip pager", never the state "above": GNOME's mutter stacks a
// utility window with no parent among the ordinary ones. The window manager owns a mapped window's
// _NET_WM_STATE, and drops it when the window is withdrawn: the state is asked by the EWMH's
// message each time the window is ordered in (GNUstep has mapped it by then, and the window manager
// handles the map request before the message that follows it), and when the level of a window on
// the screen crosses the normal one.
#import <AppKit/AppKit.h>
#import <GNUstepGUI/GSDisplayServer.h>

#include "toolkit/appkit/gnustep.hpp"

#include <X11/Xlib.h>

#include <cstdint>

namespace {
// The message's first datum (remove or add a state) and its fourth (the request comes from an
// ordinary application), as the EWMH numbers them.
constexpr long kRemoveState = 0;
constexpr long kAddState = 1;
constexpr long kFromApplication = 1;

bool aboveNormal(NSInteger level) {
    return level > NSNormalWindowLevel;
}

// Asks the window manager, if there is one, to keep the window above ordinary windows or to stop.
// Only GNUstep's X server (XGServer) has an X display for its device and X windows for its windows.
void askAbove(NSWindow* window, bool above) {
    GSDisplayServer* server = GSServerForWindow(window);
    Class x11 = NSClassFromString(@"XGServer");
    if (server == nil || x11 == Nil || ![server isKindOfClass:x11]) return;
    auto* display = static_cast<Display*>([server serverDevice]);
    const auto xid = static_cast<::Window>(reinterpret_cast<std::uintptr_t>([window windowRef]));
    XWindowAttributes attributes;
    if (display == nullptr || xid == 0 || XGetWindowAttributes(display, xid, &attributes) == 0) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xid;
    event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = above ? kAddState : kRemoveState;
    event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_ABOVE", False));
    event.xclient.data.l[3] = kFromApplication;
    XSendEvent(display, attributes.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}
}  // namespace

@interface DDWindow : NSWindow
@end

@implementation DDWindow

// Every ordering (makeKeyAndOrderFront:, orderFront:, the application's unhide) comes through here.
- (void)orderWindow:(NSWindowOrderingMode)place relativeTo:(NSInteger)otherWindow {
    [super orderWindow:place relativeTo:otherWindow];
    if (place != NSWindowOut && [self isVisible] && aboveNormal([self level])) askAbove(self, true);
}

- (void)setLevel:(NSInteger)level {
    const bool wasAbove = aboveNormal([self level]);
    [super setLevel:level];
    // A window not on the screen gets its state when it is ordered in.
    if ([self isVisible] && aboveNormal(level) != wasAbove) askAbove(self, aboveNormal(level));
}

@end

namespace toolkit::platform::detail {

Class windowClass() {
    return [DDWindow class];
}

}  // namespace toolkit::platform::detail
