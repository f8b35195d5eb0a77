// The toolkit over AppKit itself: Cocoa on macOS, GNUstep's AppKit on Linux. Classic Objective-C
// (manual retain and release, no literals, no blocks, no ARC) so that one file builds against both.
//
// Each C++ object owns one retained reference to its AppKit object and releases it when it goes;
// AppKit's own parent links (a view's subviews, the window's content view) keep what they show
// alive as long as it is shown. Where GNUstep differs from Cocoa, the Cocoa behaviour is the
// default and the difference sits behind `#ifdef GNUSTEP` or `respondsToSelector:`, with its reason.
#include "toolkit/toolkit.hpp"

#include "text/text.hpp"
#include "toolkit/appkit/native.hpp"

#import <AppKit/AppKit.h>

#include <utf8proc.h>

#include <cstdint>
#include <string>
#include <vector>

// --- Objective-C classes ---

// The target of every button: AppKit keeps a control's target unretained, and so does this keep
// its C++ button. The button clears the pointer when it goes, so a click after that reaches nothing.
@interface DDActionTrampoline : NSObject {
    toolkit::Button* button_;
}
- (id)initWithButton:(toolkit::Button*)button;
- (void)forget;
- (void)fire:(id)sender;
@end

// The application's delegate: it forwards the last-window question to the C++ delegate, and ends
// the event loop instead of the process when that answer was YES (see applicationShouldTerminate:).
@interface DDApplicationDelegate : NSObject <NSApplicationDelegate> {
    toolkit::Application* application_;
}
- (id)initWithApplication:(toolkit::Application*)application;
- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)sender;
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender;
@end

namespace toolkit {

namespace {

// Drains what an operation autoreleased before it returns, whoever called it.
class Pool {
public:
    Pool() : pool_([[NSAutoreleasePool alloc] init]) {}
    ~Pool() { [pool_ drain]; }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

private:
    NSAutoreleasePool* pool_;
};

constexpr char32_t kReplacement = 0xFFFD;

// Wakes a loop that was told to stop: AppKit checks the flag only after it has handled an event.
void stopEventLoop() {
    NSApplication* application = [NSApplication sharedApplication];
    [application stop:nil];
#ifdef GNUSTEP
    const NSEventType kind = NSApplicationDefined;
#else
    const NSEventType kind = NSEventTypeApplicationDefined;
#endif
    NSEvent* wake = [NSEvent otherEventWithType:kind
                                       location:NSZeroPoint
                                  modifierFlags:0
                                      timestamp:0
                                   windowNumber:0
                                        context:nil
                                        subtype:0
                                          data1:0
                                          data2:0];
    [application postEvent:wake atStart:NO];
#ifdef GNUSTEP
    // GNUstep's loop looks at its event queue only when its run loop wakes, and a stop asked from a
    // run-loop callback (the question after the last window closed is one) would wait for the next
    // timer or X event. A timer due at once wakes it.
    [application performSelector:@selector(stop:) withObject:nil afterDelay:0];
#endif
}

}  // namespace

// --- Texts ---

NSString* Native::string(std::string_view text) {
    // NSString's UTF-8 decoders may take a leading U+FEFF for a byte order mark and drop it: decode
    // here and hand over UTF-16 code units. A malformed byte becomes U+FFFD, as a decoder would make it.
    std::vector<unichar> units;
    units.reserve(text.size());
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    for (utf8proc_ssize_t at = 0; at < size;) {
        utf8proc_int32_t code = 0;
        utf8proc_ssize_t length = utf8proc_iterate(bytes + at, size - at, &code);
        if (length <= 0) {
            code = kReplacement;
            length = 1;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            units.push_back(static_cast<unichar>(0xD800 + (code >> 10)));
            units.push_back(static_cast<unichar>(0xDC00 + (code & 0x3FF)));
        } else {
            units.push_back(static_cast<unichar>(code));
        }
        at += length;
    }
#ifdef GNUSTEP
    // GNUstep takes a leading U+FEFF for a byte order mark even among UTF-16 characters, unless
    // they come as bytes of an explicit byte order.
    std::vector<unsigned char> bytes16;
    bytes16.reserve(units.size() * 2);
    for (const unichar unit : units) {
        bytes16.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes16.push_back(static_cast<unsigned char>(unit >> 8));
    }
    return [[[NSString alloc] initWithBytes:bytes16.data()
                                     length:bytes16.size()
                                   encoding:NSUTF16LittleEndianStringEncoding] autorelease];
#else
    return [[[NSString alloc] initWithCharacters:units.data() length:units.size()] autorelease];
#endif
}

std::string Native::utf8(NSString* string) {
    if (string == nil) return std::string();
    const NSUInteger count = [string length];
    std::vector<unichar> units(count);
    if (count > 0) [string getCharacters:units.data() range:NSMakeRange(0, count)];
    std::string out;
    out.reserve(count * 3);
    for (NSUInteger i = 0; i < count; ++i) {
        utf8proc_int32_t code = units[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = kReplacement;  // a lone surrogate has no UTF-8 form
        }
        utf8proc_uint8_t encoded[4];
        const utf8proc_ssize_t length = utf8proc_encode_char(code, encoded);
        out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
    }
    return out;
}

// --- Handles ---

struct Control::Handle {
    NSView* view = nil;                    // retained
    DDActionTrampoline* trampoline = nil;  // a button's target, retained
    std::string text;                      // a text field's text as it was set
    std::string shown;                     // and as the field draws it
};

struct View::Handle {
    NSView* view = nil;  // retained
};

struct Window::Handle {
    NSWindow* window = nil;  // retained
};

struct Application::Handle {
    DDApplicationDelegate* delegate = nil;  // retained: NSApplication does not retain its delegate
    bool running = false;                   // inside run()
    bool ending = false;                    // run() was asked to end; the next terminate: ends it
};

struct Session::Handle {
    NSAutoreleasePool* pool = nil;
};

NSView* Native::view(const Control& control) {
    return control.handle_->view;
}

NSView* Native::view(const View& view) {
    return view.handle_->view;
}

NSWindow* Native::window(const Window& window) {
    return window.handle_->window;
}

// --- Session ---

namespace {
#ifdef GNUSTEP
// The utility writes nothing to the console, GNUstep's own NSLog chatter included.
void dropLog(NSString* /*message*/) {}
#endif
}  // namespace

Session::Session(std::string_view /*name*/, std::string_view /*displayName*/)
    : handle_(std::make_unique<Handle>()) {
    // The outermost pool: whatever is autoreleased outside an operation's own pool ends here.
    handle_->pool = [[NSAutoreleasePool alloc] init];
#ifdef GNUSTEP
#ifdef NDEBUG
    _NSLog_printf_handler = dropLog;
#else
    (void)dropLog;
#endif
    // GNUstep shows an application icon window of its own; Cocoa has the Dock, which the accessory
    // policy leaves out. Registration domain only: nothing reaches the user's defaults on disk.
    NSDictionary* defaults = [NSDictionary dictionaryWithObjectsAndKeys:@"YES", @"GSSuppressAppIcon", nil];
    [[NSUserDefaults standardUserDefaults] registerDefaults:defaults];
#endif
    // The program's and the desktop's names come from the process and the bundle on both platforms.
    [NSApplication sharedApplication];
}

Session::~Session() {
    [handle_->pool drain];
}

namespace {
NSFont* nativeFont(const Font& font) {
    const CGFloat size = static_cast<CGFloat>(font.pointSize());
    return font.bold() ? [NSFont boldSystemFontOfSize:size] : [NSFont systemFontOfSize:size];
}

NSRect nativeRect(Rect frame) {
    // Both use points with the origin at the bottom left: the frame passes as it is.
    return NSMakeRect(static_cast<CGFloat>(frame.x), static_cast<CGFloat>(frame.y),
                      static_cast<CGFloat>(frame.width), static_cast<CGFloat>(frame.height));
}

}  // namespace

std::unique_ptr<Control::Handle> Native::controlHandle(NSView* view) {
    auto handle = std::make_unique<Control::Handle>();
    handle->view = view;  // already retained by its alloc
    return handle;
}

Control::Handle& Native::handle(const Control& control) {
    return *control.handle_;
}

std::shared_ptr<View> Native::makeView(NSView* view) {
    auto handle = std::make_unique<View::Handle>();
    handle->view = [view retain];
    return std::shared_ptr<View>(new View(std::move(handle)));
}

// --- Control ---

Control::Control(std::unique_ptr<Handle> handle, Rect frame) : handle_(std::move(handle)), frame_(frame) {}

Control::~Control() {
    Pool pool;
    if (handle_->trampoline != nil) {
        // The NSButton may live on in its view: it must not call a target that is gone.
        NSButton* button = (NSButton*)handle_->view;
        [button setTarget:nil];
        [button setAction:NULL];
        [handle_->trampoline forget];
        [handle_->trampoline release];
    }
    [handle_->view release];
}

// --- View ---

View::View(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

View::~View() {
    [handle_->view release];
}

void View::addSubview(const std::shared_ptr<Control>& control) {
    Pool pool;
    NSView* child = control ? Native::view(*control) : nil;
    if (handle_->view == nil || child == nil) return;
    [handle_->view addSubview:child];
}

// --- TextField ---

namespace {
NSTextField* fieldOf(const Control& control) {
    return (NSTextField*)Native::view(control);
}
}  // namespace

TextField::TextField(Rect frame)
    : Control(Native::controlHandle([[NSTextField alloc] initWithFrame:nativeRect(frame)]), frame) {
    Pool pool;
    // A new NSTextField is editable, bezeled and filled until told otherwise. Whatever it is told,
    // it keeps to one line: left to right as its base direction, cut at the tail when too wide.
    NSTextField* field = fieldOf(*this);
    NSTextFieldCell* cell = [field cell];
    [cell setWraps:NO];
    [cell setScrollable:NO];
    [cell setLineBreakMode:NSLineBreakByTruncatingTail];
    [cell setUsesSingleLineMode:YES];
    [field setBaseWritingDirection:NSWritingDirectionLeftToRight];
}

void TextField::setEditable(bool editable) {
    Pool pool;
    [fieldOf(*this) setEditable:editable ? YES : NO];
}

void TextField::setBordered(bool bordered) {
    Pool pool;
    NSTextField* field = fieldOf(*this);
    // A new field draws a bezel, not a border: a plain label has neither.
    [field setBordered:bordered ? YES : NO];
    if (!bordered) [field setBezeled:NO];
}

void TextField::setDrawsBackground(bool draws) {
    Pool pool;
    [fieldOf(*this) setDrawsBackground:draws ? YES : NO];
}

void TextField::setFont(const Font& font) {
    Pool pool;
    [fieldOf(*this) setFont:nativeFont(font)];
}

void TextField::setStringValue(std::string_view text) {
    Pool pool;
    Control::Handle& handle = Native::handle(*this);
    handle.text.assign(text);
    handle.shown = text::oneLineForDisplay(text);
    NSTextField* field = fieldOf(*this);
    // The field draws the one-line form; what assistive technology reads is the text itself.
    [field setStringValue:Native::string(handle.shown)];
    if ([field respondsToSelector:@selector(setAccessibilityValue:)])
        [field performSelector:@selector(setAccessibilityValue:) withObject:Native::string(handle.text)];
}

std::string TextField::stringValue() const {
    Pool pool;
    std::string current = Native::utf8([fieldOf(*this) stringValue]);
    // Unless someone typed in the field since, it still shows the one-line form of what was set.
    const Control::Handle& handle = Native::handle(*this);
    return current == handle.shown ? handle.text : current;
}

// --- PopUpButton ---

namespace {
NSPopUpButton* popUpOf(const Control& control) {
    return (NSPopUpButton*)Native::view(control);
}

// Entries added to a list with no selected entry leave the first one selected (GNUstep would
// select the entry added).
void selectFirstIfNone(NSPopUpButton* popUp, bool hadSelection) {
    if (!hadSelection && [popUp numberOfItems] > 0) [popUp selectItemAtIndex:0];
}

// NSPopUpButton's addItemWithTitle: first removes an entry of the same title, and compares titles
// as NSString does. Every entry is added under a title that no entry has, as the pop-up button
// itself sets its entries up, and then renamed: doubles stay, in order.
void appendItem(NSPopUpButton* popUp, std::string_view title) {
    std::string unused = "\U000F0000";  // a private-use character
    while ([popUp indexOfItemWithTitle:Native::string(unused)] >= 0) unused += "\U000F0000";
    NSString* placeholder = Native::string(unused);
    [popUp addItemWithTitle:placeholder];
    [[popUp lastItem] setTitle:Native::string(title)];
}
}  // namespace

PopUpButton::PopUpButton(Rect frame)
    : Control(Native::controlHandle([[NSPopUpButton alloc] initWithFrame:nativeRect(frame)]), frame) {}

void PopUpButton::removeAllItems() {
    Pool pool;
    [popUpOf(*this) removeAllItems];
}

void PopUpButton::addItemsWithTitles(const std::vector<std::string>& titles) {
    Pool pool;
    NSPopUpButton* popUp = popUpOf(*this);
    const bool hadSelection = [popUp indexOfSelectedItem] >= 0;
    for (const auto& title : titles) appendItem(popUp, title);
    selectFirstIfNone(popUp, hadSelection);
    [popUp synchronizeTitleAndSelectedItem];
}

void PopUpButton::addItemWithTitle(std::string_view title) {
    Pool pool;
    NSPopUpButton* popUp = popUpOf(*this);
    const bool hadSelection = [popUp indexOfSelectedItem] >= 0;
    appendItem(popUp, title);
    selectFirstIfNone(popUp, hadSelection);
    [popUp synchronizeTitleAndSelectedItem];
}

void PopUpButton::selectItemWithTitle(std::string_view title) {
    Pool pool;
    NSPopUpButton* popUp = popUpOf(*this);
    // Exact bytes: NSString's comparison would not tell every pair of texts apart that bytes do.
    NSInteger found = -1;
    const NSInteger count = [popUp numberOfItems];
    for (NSInteger i = 0; i < count && found < 0; ++i) {
        if (Native::utf8([[popUp itemAtIndex:i] title]) == title) found = i;
    }
    if (found >= 0) {
        [popUp selectItemAtIndex:found];
    } else {
        [popUp selectItem:nil];
    }
    [popUp synchronizeTitleAndSelectedItem];
}

std::optional<std::string> PopUpButton::titleOfSelectedItem() const {
    Pool pool;
    id item = [popUpOf(*this) selectedItem];  // an id<NSMenuItem> for GNUstep
    if (item == nil) return std::nullopt;
    return Native::utf8([item title]);
}

std::vector<std::string> PopUpButton::itemTitles() const {
    Pool pool;
    NSPopUpButton* popUp = popUpOf(*this);
    std::vector<std::string> titles;
    const NSInteger count = [popUp numberOfItems];
    titles.reserve(static_cast<std::size_t>(count));
    for (NSInteger i = 0; i < count; ++i) titles.push_back(Native::utf8([[popUp itemAtIndex:i] title]));
    return titles;
}

// --- Button ---

namespace {
NSButton* buttonOf(const Control& control) {
    return (NSButton*)Native::view(control);
}
}  // namespace

Button::Button(Rect frame)
    : Control(Native::controlHandle([[NSButton alloc] initWithFrame:nativeRect(frame)]), frame) {
    Pool pool;
    Control::Handle& handle = Native::handle(*this);
    handle.trampoline = [[DDActionTrampoline alloc] initWithButton:this];
    NSButton* button = buttonOf(*this);
    [button setTarget:handle.trampoline];
    [button setAction:@selector(fire:)];
}

void Button::setTitle(std::string_view title) {
    Pool pool;
    [buttonOf(*this) setTitle:Native::string(title)];
}

std::string Button::title() const {
    Pool pool;
    return Native::utf8([buttonOf(*this) title]);
}

void Button::setBezelStyle(BezelStyle style) {
    Pool pool;
    (void)style;  // Rounded is the only style
#ifdef GNUSTEP
    [buttonOf(*this) setBezelStyle:NSRoundedBezelStyle];  // GNUstep lacks the newer name
#else
    [buttonOf(*this) setBezelStyle:NSBezelStyleRounded];
#endif
}

void Button::performClick() {
    Pool pool;
    [buttonOf(*this) performClick:nil];
}

// --- Window ---

namespace {
unsigned nativeStyleMask(unsigned styleMask) {
#ifdef GNUSTEP
    // GNUstep reads 128, Cocoa's non-activating panel flag, as its own miniwindow mask (a window with
    // no title bar). On a window that is not a panel the flag means nothing in Cocoa: leave it out.
    return styleMask & ~static_cast<unsigned>(NonactivatingPanel);
#else
    return styleMask;
#endif
}

NSInteger nativeLevel(int level) {
#ifdef GNUSTEP
    // The callers give Cocoa's levels; GNUstep numbers some of them differently (its floating level
    // is 2, and 3 is its submenu level).
    switch (level) {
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
            return level;
    }
#else
    return level;
#endif
}
}  // namespace

Window::Window(Rect contentRect, unsigned styleMask, Backing backing, bool defer)
    : handle_(std::make_unique<Handle>()) {
    Pool pool;
    (void)backing;  // Buffered is the only backing
    NSWindow* window = [[NSWindow alloc] initWithContentRect:nativeRect(contentRect)
                                                   styleMask:nativeStyleMask(styleMask)
                                                     backing:NSBackingStoreBuffered
                                                       defer:defer ? YES : NO];
    // This object owns the window: closing it must not release it too.
    [window setReleasedWhenClosed:NO];
    handle_->window = window;
    content_ = Native::makeView([window contentView]);
}

Window::~Window() {
    Pool pool;
    content_.reset();
    // Taken off the screen without closing it: a window that goes with its owner is not one that
    // the user closed, and asks nobody whether the application should end.
    NSWindow* window = handle_->window;
    [window orderOut:nil];
#ifdef GNUSTEP
    // Cocoa hands the key and main roles to another window; GNUstep leaves them with the window,
    // and would show it again when the application is next activated.
    if ([window isKeyWindow]) [window resignKeyWindow];
    if ([window isMainWindow]) [window resignMainWindow];
#endif
    [window release];
}

void Window::setTitle(std::string_view title) {
    Pool pool;
    [handle_->window setTitle:Native::string(title)];
}

std::string Window::title() const {
    Pool pool;
    return Native::utf8([handle_->window title]);
}

void Window::setLevel(int level) {
    Pool pool;
    [handle_->window setLevel:nativeLevel(level)];
}

void Window::center() {
    Pool pool;
    [handle_->window center];
}

std::shared_ptr<View> Window::contentView() const {
    return content_;
}

void Window::makeKeyAndOrderFront() {
    Pool pool;
    [handle_->window makeKeyAndOrderFront:nil];
}

bool Window::isVisible() const {
    Pool pool;
    return [handle_->window isVisible] == YES;
}

void Window::performClose() {
    Pool pool;
    [handle_->window performClose:nil];
}

// --- Application ---

Application::Application() : handle_(std::make_unique<Handle>()) {
    Pool pool;
    handle_->delegate = [[DDApplicationDelegate alloc] initWithApplication:this];
    [[NSApplication sharedApplication] setDelegate:handle_->delegate];
}

Application::~Application() {
    [handle_->delegate release];
}

Application& Application::sharedApplication() {
    static Application application;
    return application;
}

void Application::setActivationPolicy(ActivationPolicy policy) {
    Pool pool;
#ifdef GNUSTEP
    // GNUstep has no activation policy: there is no Dock, and start-up already keeps its application
    // icon out of sight; no menu is ever set up.
    (void)policy;
#else
    [[NSApplication sharedApplication]
        setActivationPolicy:static_cast<NSApplicationActivationPolicy>(policy)];
#endif
}

void Application::activateIgnoringOtherApps(bool ignore) {
    Pool pool;
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
    // Its successor, activate, leaves the choice to the system: the utility asks to come first.
    [[NSApplication sharedApplication] activateIgnoringOtherApps:ignore ? YES : NO];
#pragma clang diagnostic pop
}

int Application::run() {
    Pool pool;
    handle_->running = true;
    handle_->ending = false;
    NSApplication* application = [NSApplication sharedApplication];
    [application run];
#ifdef GNUSTEP
    // The wake-up timer that ended this run must not end the next one.
    [NSObject cancelPreviousPerformRequestsWithTarget:application selector:@selector(stop:) object:nil];
#endif
    handle_->running = false;
    handle_->ending = false;
    return 0;
}

void Application::terminate() {
    Pool pool;
    handle_->ending = handle_->running;
    [[NSApplication sharedApplication] terminate:nil];
}

bool Native::shouldTerminateAfterLastWindowClosed(Application& application) {
    const std::shared_ptr<ApplicationDelegate> delegate = application.delegate();
    const bool yes = delegate && delegate->applicationShouldTerminateAfterLastWindowClosed(application);
    // AppKit goes on to terminate:, and that is to end run() rather than the process.
    if (yes) application.handle_->ending = application.handle_->running;
    return yes;
}

bool Native::shouldEndRun(Application& application) {
    const bool end = application.handle_->ending;
    application.handle_->ending = false;
    return end;
}

}  // namespace toolkit

// --- Objective-C classes ---

@implementation DDActionTrampoline

- (id)initWithButton:(toolkit::Button*)button {
    self = [super init];
    if (self != nil) button_ = button;
    return self;
}

- (void)forget {
    button_ = nullptr;
}

- (void)fire:(id)sender {
    (void)sender;
    toolkit::Pool pool;
    if (button_ != nullptr) toolkit::Native::click(*button_);
}

@end

@implementation DDApplicationDelegate

- (id)initWithApplication:(toolkit::Application*)application {
    self = [super init];
    if (self != nil) application_ = application;
    return self;
}

- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)sender {
    (void)sender;
    toolkit::Pool pool;
    return toolkit::Native::shouldTerminateAfterLastWindowClosed(*application_) ? YES : NO;
}

// When the delegate's YES (or terminate()) ended the application, the event loop stops and run()
// returns 0, instead of AppKit's exit from inside the loop: main's clean-up runs, the exit status
// is the same, and a test survives it. Any other request (the system's log-out, a signal that
// GNUstep turns into terminate:) gets AppKit's own answer and ends the process there.
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
    (void)sender;
    toolkit::Pool pool;
    if (!toolkit::Native::shouldEndRun(*application_)) return NSTerminateNow;
    toolkit::stopEventLoop();
    return NSTerminateCancel;
}

@end
