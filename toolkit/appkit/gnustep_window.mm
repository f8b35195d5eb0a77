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
//
// A window is centred before it is shown, when GNUstep may not know yet what frame the window
// manager will put around it: under GNOME 44's mutter and later it centres the content, which puts
// the frame half its title bar too low. The window is centred again, once, when the window manager
// has framed it and set its _NET_FRAME_EXTENTS: that notice comes on a connection of our own,
// watched by the run loop, as GNUstep's own connection drops it.
#import <AppKit/AppKit.h>
#import <GNUstepGUI/GSDisplayServer.h>

#include "toolkit/appkit/gnustep.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <vector>

namespace {
// The message's first datum (remove or add a state) and its fourth (the request comes from an
// ordinary application), as the EWMH numbers them.
constexpr long kRemoveState = 0;
constexpr long kAddState = 1;
constexpr long kFromApplication = 1;

bool aboveNormal(NSInteger level) {
    return level > NSNormalWindowLevel;
}

// GNUstep's X display and the window's X window, or a null display. Only GNUstep's X server
// (XGServer) has an X display for its device and X windows for its windows.
Display* xDisplay(NSWindow* window, ::Window* xid) {
    GSDisplayServer* server = GSServerForWindow(window);
    Class x11 = NSClassFromString(@"XGServer");
    if (server == nil || x11 == Nil || ![server isKindOfClass:x11]) return nullptr;
    *xid = static_cast<::Window>(reinterpret_cast<std::uintptr_t>([window windowRef]));
    return *xid == 0 ? nullptr : static_cast<Display*>([server serverDevice]);
}

// Asks the window manager, if there is one, to keep the window above ordinary windows or to stop.
void askAbove(NSWindow* window, bool above) {
    ::Window xid = 0;
    Display* display = xDisplay(window, &xid);
    XWindowAttributes attributes;
    if (display == nullptr || XGetWindowAttributes(display, xid, &attributes) == 0) return;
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

// A property of a window, as 32-bit items (which Xlib hands as longs): empty when it is not set or
// has fewer items than asked.
std::vector<long> longs(Display* display, ::Window xid, const char* name, Atom type, long count) {
    Atom actualType = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (XGetWindowProperty(display, xid, XInternAtom(display, name, False), 0, count, False, type,
                           &actualType, &format, &items, &after, &data) == Success &&
        actualType == type && format == 32 && items >= static_cast<unsigned long>(count))
        values.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    if (data != nullptr) XFree(data);
    return values;
}

// Once the window manager has framed the window (its extents are set, and not all nought: a window
// manager that draws no frame leaves the content centred as it is), moves the window so that its
// frame is centred in the work area; says whether it did. The window keeps its size; with the
// window's default gravity, the window manager puts the frame's top-left corner where it is asked.
bool centreFrame(Display* display, ::Window xid) {
    const std::vector<long> extents = longs(display, xid, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
    if (extents.empty() || (extents[0] == 0 && extents[1] == 0 && extents[2] == 0 && extents[3] == 0))
        return false;
    ::Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    if (XGetGeometry(display, xid, &root, &x, &y, &width, &height, &border, &depth) == 0) return false;
    // The work area of the current desktop, or the whole screen.
    XWindowAttributes screen;
    if (XGetWindowAttributes(display, root, &screen) == 0) return false;
    long area[4] = {0, 0, screen.width, screen.height};
    const std::vector<long> desktop = longs(display, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL, 1);
    const long index = desktop.empty() ? 0 : desktop[0];
    const std::vector<long> areas = longs(display, root, "_NET_WORKAREA", XA_CARDINAL, 4 * (index + 1));
    if (!areas.empty() && areas[4 * index + 2] > 0 && areas[4 * index + 3] > 0)
        for (int i = 0; i < 4; ++i) area[i] = areas[4 * index + i];
    const long frameWidth = static_cast<long>(width) + extents[0] + extents[1];
    const long frameHeight = static_cast<long>(height) + extents[2] + extents[3];
    XMoveWindow(display, xid, static_cast<int>(area[0] + (area[2] - frameWidth) / 2),
                static_cast<int>(area[1] + (area[3] - frameHeight) / 2));
    XFlush(display);
    return true;
}
}  // namespace

// Centres a window's frame once the window manager has framed it (see the top of the file), then
// stops watching. The window stops the watch before it goes.
@interface DDFrameCentring : NSObject <RunLoopEvents> {
    NSWindow* window_;  // not retained
    Display* own_;      // our connection, on which the window's property notices come
    ::Window xid_;
}
- (id)initWithWindow:(NSWindow*)window;
- (BOOL)watching;
- (void)stop;
@end

@implementation DDFrameCentring

- (id)initWithWindow:(NSWindow*)window {
    self = [super init];
    if (self == nil) return nil;
    window_ = window;
    Display* display = xDisplay(window, &xid_);
    if (display == nullptr) return self;
    own_ = XOpenDisplay(DisplayString(display));
    if (own_ == nullptr) return self;
    XSelectInput(own_, xid_, PropertyChangeMask);
    XSync(own_, False);
    // Framed already: centred at once. Otherwise each notice from now on is seen.
    if ([self centreIfFramed]) {
        [self close];
        return self;
    }
    for (NSString* mode in [self modes])
        [[NSRunLoop currentRunLoop] addEvent:[self descriptor] type:ET_RDESC watcher:self forMode:mode];
    return self;
}

- (NSArray*)modes {
    return [NSArray
        arrayWithObjects:NSDefaultRunLoopMode, NSModalPanelRunLoopMode, NSEventTrackingRunLoopMode, nil];
}

- (void*)descriptor {
    return reinterpret_cast<void*>(static_cast<intptr_t>(ConnectionNumber(own_)));
}

- (BOOL)watching {
    return own_ != nullptr;
}

// Centres the frame if the window is framed, through GNUstep's own connection so that the move
// comes after whatever GNUstep has asked of the window.
- (BOOL)centreIfFramed {
    ::Window xid = 0;
    Display* display = xDisplay(window_, &xid);
    return display != nullptr && xid == xid_ && centreFrame(display, xid);
}

- (void)close {
    if (own_ == nullptr) return;
    XCloseDisplay(own_);
    own_ = nullptr;
}

- (void)stop {
    if (own_ == nullptr) return;
    for (NSString* mode in [self modes])
        [[NSRunLoop currentRunLoop] removeEvent:[self descriptor] type:ET_RDESC forMode:mode all:YES];
    [self close];
}

- (void)receivedEvent:(void*)data type:(RunLoopEventType)type extra:(void*)extra forMode:(NSString*)mode {
    (void)data;
    (void)type;
    (void)extra;
    (void)mode;
    if (own_ == nullptr) return;
    const Atom extents = XInternAtom(own_, "_NET_FRAME_EXTENTS", False);
    bool changed = false;
    while (own_ != nullptr && XPending(own_) > 0) {
        XEvent event;
        XNextEvent(own_, &event);
        if (event.type == PropertyNotify && event.xproperty.atom == extents &&
            event.xproperty.state == PropertyNewValue)
            changed = true;
    }
    if (!changed) return;
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    if ([self centreIfFramed]) [self stop];
    [pool drain];
}

@end

@interface DDWindow : NSWindow {
    DDFrameCentring* centring_;  // retained, from the last centring; watching until the frame came
}
@end

@implementation DDWindow

- (void)center {
    [super center];
    if (centring_ != nil && [centring_ watching]) return;
    [centring_ release];
    centring_ = [[DDFrameCentring alloc] initWithWindow:self];
}

- (void)dealloc {
    [centring_ stop];
    [centring_ release];
    [super dealloc];
}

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
