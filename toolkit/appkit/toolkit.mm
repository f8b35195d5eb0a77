// The toolkit over AppKit itself: Cocoa on macOS, GNUstep's AppKit on Linux. Classic Objective-C
// (manual retain and release, no literals, no blocks, no ARC) so that one file builds against both.
//
// Each C++ object owns one retained reference to its AppKit object and releases it when it goes;
// AppKit's own parent links (a view's subviews, the window's content view) keep what they show
// alive as long as it is shown. The rules of the interface are the contract's
// (toolkit/contract.cpp); where GNUstep differs from Cocoa, toolkit/appkit/gnustep.hpp says how.
// The application and its delegate are in application.mm, the pop-up list's primitives in
// menu_list.hpp.
#include "toolkit/toolkit.hpp"

#include "text/text.hpp"
#include "toolkit/appkit/gnustep.hpp"
#include "toolkit/appkit/menu_list.hpp"
#include "toolkit/appkit/native.hpp"
#include "toolkit/appkit/pool.hpp"
#include "toolkit/contract.hpp"

#import <AppKit/AppKit.h>

#include <string>
#include <string_view>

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

namespace toolkit {

// --- Texts ---

NSString* Native::string(std::string_view text) {
    // Through text/'s UTF-16: NSString's own UTF-8 decoders may drop a leading U+FEFF.
    const std::u16string units = text::utf16FromUtf8(text);
    return platform::stringWithCharacters(reinterpret_cast<const unichar*>(units.data()), units.size());
}

std::string Native::utf8(NSString* string) {
    if (string == nil) return std::string();
    const NSUInteger count = [string length];
    std::u16string units(count, u'\0');
    if (count > 0)
        [string getCharacters:reinterpret_cast<unichar*>(units.data()) range:NSMakeRange(0, count)];
    return text::utf8FromUtf16(units);
}

// --- Handles ---

struct Control::Handle {
    NSView* view = nil;                    // retained
    DDActionTrampoline* trampoline = nil;  // a button's target, retained
    std::unique_ptr<MenuList> list;        // a pop-up list's primitives
    std::string text;                      // a text field's text as it was set
    std::string drawn;                     // what the field holds: the label's line of it
};

struct View::Handle {
    NSView* view = nil;  // retained
};

struct Window::Handle {
    NSWindow* window = nil;  // retained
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

Session::Session(std::string_view /*name*/, std::string_view /*displayName*/)
    : handle_(std::make_unique<Handle>()) {
    // The outermost pool: whatever is autoreleased outside an operation's own pool ends here.
    handle_->pool = [[NSAutoreleasePool alloc] init];
    platform::setUpSession();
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
    handle_->list.reset();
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

// The field's width in its font, measured by a copy of its cell.
class AppKitLabelWidth : public rules::LabelWidth {
public:
    explicit AppKitLabelWidth(NSTextField* field)
        : field_(field), probe_([[[field cell] copy] autorelease]) {}
    bool fits(std::string_view line) const override {
        const NSRect bounds = [field_ bounds];
        [probe_ setStringValue:Native::string(line)];
        return [probe_ cellSizeForBounds:NSMakeRect(0, 0, CGFLOAT_MAX, NSHeight(bounds))].width <=
               NSWidth(bounds);
    }

private:
    NSTextField* field_;
    NSCell* probe_;
};

// The field draws what the toolkit's rule makes of its text, and shows a cut line whole in its
// tooltip; one that fits has none.
void drawLine(NSTextField* field, std::string_view text, std::string& drawn) {
    const rules::LabelLine line = rules::labelLine(text, AppKitLabelWidth(field));
    drawn = line.drawn;
    [field setStringValue:Native::string(drawn)];
    [field setToolTip:line.cut() ? Native::string(line.line) : nil];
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
    Control::Handle& handle = Native::handle(*this);
    drawLine(fieldOf(*this), handle.text, handle.drawn);
}

void TextField::setStringValue(std::string_view text) {
    Pool pool;
    Control::Handle& handle = Native::handle(*this);
    handle.text.assign(text);
    NSTextField* field = fieldOf(*this);
    // The field draws the label's line; what assistive technology reads is the text itself.
    drawLine(field, handle.text, handle.drawn);
    if ([field respondsToSelector:@selector(setAccessibilityValue:)])
        [field performSelector:@selector(setAccessibilityValue:) withObject:Native::string(handle.text)];
}

std::string TextField::stringValue() const {
    Pool pool;
    std::string current = Native::utf8([fieldOf(*this) stringValue]);
    // Unless someone typed in the field since, it still shows what was set, as it draws it.
    const Control::Handle& handle = Native::handle(*this);
    return current == handle.drawn ? handle.text : current;
}

// --- PopUpButton ---

PopUpButton::PopUpButton(Rect frame)
    : Control(Native::controlHandle([[NSPopUpButton alloc] initWithFrame:nativeRect(frame)]), frame) {
    Native::handle(*this).list = std::make_unique<MenuList>((NSPopUpButton*)Native::view(*this));
}

PopUpList* PopUpButton::list() const {
    return Native::handle(*this).list.get();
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
    [buttonOf(*this) setBezelStyle:platform::kRoundedBezel];
}

void Button::performClick() {
    Pool pool;
    [buttonOf(*this) performClick:nil];
}

// --- Window ---

Window::Window(Rect contentRect, unsigned styleMask, Backing backing, bool defer)
    : handle_(std::make_unique<Handle>()) {
    Pool pool;
    (void)backing;  // Buffered is the only backing
    NSWindow* window = [[platform::windowClass() alloc] initWithContentRect:nativeRect(contentRect)
                                                                  styleMask:platform::styleMask(styleMask)
                                                                    backing:NSBackingStoreBuffered
                                                                      defer:defer ? YES : NO];
    // This object owns the window: closing it must not release it too.
    [window setReleasedWhenClosed:NO];
    handle_->window = window;
    Native::madeWindow(window);
    content_ = Native::makeView([window contentView]);
}

Window::~Window() {
    Pool pool;
    content_.reset();
    // Taken off the screen without closing it: a window that goes with its owner is not one that
    // the user closed, and asks nobody whether the application should end.
    NSWindow* window = handle_->window;
    Native::forgetWindow(window);
    [window orderOut:nil];
    platform::giveUpKeyAndMain(window);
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
    [handle_->window setLevel:platform::level(level)];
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
    Native::madeKey(handle_->window);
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
