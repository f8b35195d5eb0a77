// The AppKit backend seen from inside: each toolkit operation lands on the real AppKit object
// (Cocoa, or GNUstep's AppKit under Xvfb) with the effect the controller and start-up rely on.
#include "toolkit/toolkit.hpp"

#include "tests/support/toolkit_session.hpp"
#include "tests/toolkit/cases.hpp"
#include "tests/toolkit/close_keys.hpp"
#include "tests/toolkit/loop_driver.hpp"
#include "tests/toolkit/native_list.hpp"
#include "tests/toolkit/targets.hpp"
#include "text/text.hpp"
#include "toolkit/appkit/gnustep.hpp"
#include "toolkit/appkit/native.hpp"
#include "toolkit/contract.hpp"
#ifdef GNUSTEP
#include "tests/toolkit/volume_notices.hpp"
#endif

#import <AppKit/AppKit.h>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// toolkit::Rect where named: the Carbon headers that AppKit brings define a global Rect.
using namespace toolkit;
using toolkit_cases::kUtilityMask;
using toolkit_cases::trickyTexts;

namespace {

NSTextField* fieldOf(const Control& control) {
    return (NSTextField*)Native::view(control);
}
NSPopUpButton* popUpOf(const Control& control) {
    return (NSPopUpButton*)Native::view(control);
}
NSButton* buttonOf(const Control& control) {
    return (NSButton*)Native::view(control);
}

// Whether the application is active with `window` key, after asking for both and letting the loop
// turn until they are or a minute has passed (GNUstep grants them at once, but a loaded machine
// takes its time). GNUstep always grants them. macOS may refuse: since
// macOS 14 a program that LaunchServices did not start (a test program is no bundle) cannot activate
// itself while another application is active. What needs an active application or a key window is
// then skipped, with this reason (ACTIVE_OR_SKIP).
bool activated(Application& app, Window& window) {
    window.makeKeyAndOrderFront();
    app.activateIgnoringOtherApps(true);
    NSWindow* native = Native::window(window);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto granted = [native] { return [NSApp isActive] == YES && [native isKeyWindow] == YES; };
    LoopScript script;
    script.steps = {
        until([&] { return granted() || std::chrono::steady_clock::now() > deadline; }),
        once([&] { stopLoop(script); }),
    };
    runScript(app, script);
    return granted();
}

#ifdef GNUSTEP
constexpr bool kActivationMayBeRefused = false;
#else
constexpr bool kActivationMayBeRefused = true;
#endif

// In a test body: what follows runs only in an active application with `window` key; where macOS
// refused to activate the test program the test is skipped with the reason, and on GNUstep a
// refusal fails it.
#define ACTIVE_OR_SKIP(app, window)                                     \
    do {                                                                \
        if (!activated(app, window)) {                                  \
            if (kActivationMayBeRefused) GTEST_SKIP() << kNotActivated; \
            FAIL() << "the application was not activated";              \
        }                                                               \
    } while (false)
constexpr const char* kNotActivated =
    "macOS did not activate this test program, which LaunchServices did not start; what follows "
    "needs an active application with a key window";

}  // namespace

// --- Window and view ---

TEST(Window, StyleMaskLevelAndContentSizeReachTheNSWindow) {
    Window window({0, 0, 340, 150}, kUtilityMask, Backing::Buffered, false);
    NSWindow* native = Native::window(window);
    ASSERT_NE(native, nil);
#ifdef GNUSTEP
    // GNUstep takes 128 for its miniwindow mask: the backend leaves the panel-only flag out there.
    EXPECT_EQ([native styleMask], static_cast<NSUInteger>(kUtilityMask & ~NonactivatingPanel));
#else
    EXPECT_EQ([native styleMask], static_cast<NSUInteger>(kUtilityMask));
#endif
    EXPECT_NE([native styleMask] & Closable, 0u);
    EXPECT_EQ([native styleMask] & (Miniaturizable | Resizable), 0u);
    EXPECT_FALSE([native isReleasedWhenClosed]);

    const NSSize content = [native contentRectForFrameRect:[native frame]].size;
    EXPECT_EQ(content.width, 340);
    EXPECT_EQ(content.height, 150);
    ASSERT_NE(window.contentView(), nullptr);
    EXPECT_EQ(window.contentView(), window.contentView());
    EXPECT_EQ(Native::view(*window.contentView()), [native contentView]);
    EXPECT_EQ([Native::view(*window.contentView()) frame].size.width, 340);
    EXPECT_EQ([Native::view(*window.contentView()) frame].size.height, 150);

    window.setLevel(kFloatingWindowLevel);
    EXPECT_EQ([native level], NSFloatingWindowLevel);
    window.setLevel(0);
    EXPECT_EQ([native level], NSNormalWindowLevel);
}

TEST(Window, OtherStyleMasksPassAsTheyAre) {
    const unsigned masks[] = {Titled, Titled | Closable | Miniaturizable | Resizable, Titled | UtilityWindow};
    for (unsigned mask : masks) {
        Window window({0, 0, 200, 100}, mask, Backing::Buffered, true);
        EXPECT_EQ([Native::window(window) styleMask], static_cast<NSUInteger>(mask)) << mask;
    }
}

TEST(Window, TitleCentreAndFront) {
    Window window({0, 0, 340, 150}, kUtilityMask, Backing::Buffered, false);
    NSWindow* native = Native::window(window);
    window.setTitle("D\u00E9connexion de disque");
    EXPECT_EQ(window.title(), "D\u00E9connexion de disque");
    EXPECT_EQ([[native title] length], 21u);

    window.center();
    NSScreen* screen = [native screen] != nil ? [native screen] : [NSScreen mainScreen];
    ASSERT_NE(screen, nil);
    // AppKit centres horizontally and puts the window somewhat above the middle.
    EXPECT_NEAR(NSMidX([native frame]), NSMidX([screen visibleFrame]), 1.0);
    EXPECT_GE(NSMidY([native frame]), NSMidY([screen visibleFrame]) - 1.0);

    EXPECT_FALSE(window.isVisible());
    window.makeKeyAndOrderFront();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE([native isVisible]);
}

TEST(View, ControlsLandAtTheirFramesInTheOrderAdded) {
    Window window({0, 0, 340, 150}, kUtilityMask, Backing::Buffered, false);
    auto label = std::make_shared<TextField>(toolkit::Rect{20, 104, 300, 24});
    auto popup = std::make_shared<PopUpButton>(toolkit::Rect{20, 70, 300, 26});
    auto button = std::make_shared<Button>(toolkit::Rect{20, 22, 145, 34});
    const std::shared_ptr<View> content = window.contentView();
    content->addSubview(label);
    content->addSubview(popup);
    content->addSubview(button);

    NSArray* subviews = [Native::view(*content) subviews];
    ASSERT_EQ([subviews count], 3u);
    EXPECT_EQ([subviews objectAtIndex:0], Native::view(*label));
    EXPECT_EQ([subviews objectAtIndex:1], Native::view(*popup));
    EXPECT_EQ([subviews objectAtIndex:2], Native::view(*button));
    // Both use points with the origin at the bottom left of a content view that is not flipped.
    EXPECT_FALSE([Native::view(*content) isFlipped]);
    EXPECT_TRUE(NSEqualRects([Native::view(*label) frame], NSMakeRect(20, 104, 300, 24)));
    EXPECT_TRUE(NSEqualRects([Native::view(*popup) frame], NSMakeRect(20, 70, 300, 26)));
    EXPECT_TRUE(NSEqualRects([Native::view(*button) frame], NSMakeRect(20, 22, 145, 34)));
}

TEST(View, ControlsOutliveTheirOwnersAsLongAsAViewShowsThem) {
    Window window({0, 0, 340, 150}, kUtilityMask, Backing::Buffered, false);
    auto label = std::make_shared<TextField>(toolkit::Rect{20, 104, 300, 24});
    NSView* native = [Native::view(*label) retain];
    window.contentView()->addSubview(label);
    label.reset();
    EXPECT_EQ([native superview], Native::view(*window.contentView()));
    [native release];
}

// --- Text field ---

TEST(TextField, ANewFieldIsEditableBezeledAndFilledAndTheSettersMakeAPlainLabel) {
    TextField field({20, 104, 300, 24});
    NSTextField* native = fieldOf(field);
    ASSERT_NE(native, nil);
    EXPECT_TRUE([native isEditable]);
    EXPECT_TRUE([native isBezeled] || [native isBordered]);
    EXPECT_TRUE([native drawsBackground]);

    field.setEditable(false);
    field.setBordered(false);
    field.setDrawsBackground(false);
    field.setFont(Font::boldSystemFontOfSize(13));
    EXPECT_FALSE([native isEditable]);
    EXPECT_FALSE([native isBordered]);
    EXPECT_FALSE([native isBezeled]);
    EXPECT_FALSE([native drawsBackground]);
    NSFont* font = [native font];
    EXPECT_EQ([font pointSize], 13);
    EXPECT_TRUE([[font fontName] isEqualToString:[[NSFont boldSystemFontOfSize:13] fontName]]);
    EXPECT_NE([[NSFontManager sharedFontManager] traitsOfFont:font] & NSBoldFontMask, 0u);

    field.setBordered(true);
    EXPECT_TRUE([native isBordered]);
}

TEST(TextField, TextsComeBackByteForByte) {
    TextField field({20, 104, 300, 24});
    field.setEditable(false);
    NSTextField* native = fieldOf(field);
    for (const auto& text : trickyTexts()) {
        field.setStringValue(text);
        EXPECT_EQ(field.stringValue(), text);
        // What the field holds and draws is the one-line form, U+FEFF and all.
        EXPECT_EQ(Native::utf8([native stringValue]), text::oneLineForDisplay(text));
        EXPECT_EQ([[native stringValue] isEqualToString:Native::string(text::oneLineForDisplay(text))], YES);
        if ([native respondsToSelector:@selector(setAccessibilityValue:)] &&
            [native respondsToSelector:@selector(accessibilityValue)]) {
            EXPECT_EQ(Native::utf8([native performSelector:@selector(accessibilityValue)]), text);
        }
    }
}

TEST(TextField, TheLabelDrawsOneLineLeftToRightAndCutAtTheTail) {
    TextField field({20, 104, 300, 24});
    toolkit_cases::asStatusLabel(field);
    NSTextField* native = fieldOf(field);
    NSTextFieldCell* cell = [native cell];
    EXPECT_EQ([cell lineBreakMode], NSLineBreakByTruncatingTail);
    EXPECT_TRUE([cell usesSingleLineMode]);
    EXPECT_FALSE([cell wraps]);
    EXPECT_EQ([native baseWritingDirection], NSWritingDirectionLeftToRight);

    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"line feeds", "\u26A0\uFE0F premi\u00E8re\nseconde\n",
         "\u26A0\uFE0F premi\u00E8re\u21B5seconde\u21B5"},
        {"CR LF is one break", "a\r\nb", "a\u21B5b"},
        {"line and paragraph separators", "a\u2028b\u2029c", "a\u21B5b\u21B5c"},
        {"direction controls are left out", "\u202E\u00AB V \u00BB\u202C ok\u2067x\u2069",
         "\u00AB V \u00BB okx"},
        {"plain text is drawn as it is", "Rien \u00E0 reconnecter.", "Rien \u00E0 reconnecter."},
    };
    const NSSize oneLine = [cell cellSizeForBounds:NSMakeRect(0, 0, 300, 1000)];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        field.setStringValue(c.text);
        EXPECT_EQ(Native::utf8([native stringValue]), c.shown);
        EXPECT_EQ(field.stringValue(), c.text);
        // However many breaks the text has, the label needs the height of one line.
        EXPECT_EQ([cell cellSizeForBounds:NSMakeRect(0, 0, 300, 1000)].height, oneLine.height);
    }

    // Whatever is typed into a field that is editable is what it then holds.
    [native setStringValue:@"tap\u00E9"];
    EXPECT_EQ(field.stringValue(), "tap\u00E9");
}

// As the Qt backend's label does: a line too wide is cut at its tail with an ellipsis, and its whole
// one-line form is then the tooltip; the text itself stays exact.
TEST(TextField, ALineCutAtItsTailShowsItsWholeInItsTooltip) {
    TextField field({20, 104, 300, 24});
    toolkit_cases::asStatusLabel(field);
    NSTextField* native = fieldOf(field);
    const std::string wide = "\u26A0\uFE0F " + std::string(120, 'W');
    const struct {
        const char* name;
        std::string text;
        std::string tip;  // empty: no tooltip
    } cases[] = {
        {"fits", "Rien \u00E0 reconnecter.", ""},
        {"too wide", wide, wide},
        {"too wide, over two lines: the one-line form", "\u26A0\uFE0F holder\n" + std::string(100, 'W'),
         "\u26A0\uFE0F holder\u21B5" + std::string(100, 'W')},
        {"fits again", "\u23CF \u00AB Cl\u00E9 \u00BB d\u00E9connect\u00E9 (reste branch\u00E9)", ""},
    };
    // What the field draws: the line itself when it fits; otherwise the line's first characters and
    // "…", within the field's width, at its one size (the backend cuts it, whatever the cell would).
    const auto expectDrawnWithin = [&](const std::string& tip) {
        const std::string drawn = Native::utf8([native stringValue]);
        if (tip.empty()) return;
        static const std::string kEllipsis = "\u2026";
        ASSERT_TRUE(drawn.ends_with(kEllipsis)) << drawn;
        EXPECT_TRUE(tip.starts_with(drawn.substr(0, drawn.size() - kEllipsis.size()))) << drawn;
        EXPECT_GT(drawn.size(), kEllipsis.size()) << "at least one character stays";
        const NSRect bounds = [native bounds];
        EXPECT_LE([[native cell] cellSizeForBounds:NSMakeRect(0, 0, CGFLOAT_MAX, NSHeight(bounds))].width,
                  NSWidth(bounds));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        field.setStringValue(c.text);
        EXPECT_EQ(Native::utf8([native toolTip]), c.tip);
        expectDrawnWithin(c.tip);
        if (c.tip.empty()) EXPECT_EQ(Native::utf8([native stringValue]), c.text);
        EXPECT_EQ(field.stringValue(), c.text);
        if ([native respondsToSelector:@selector(accessibilityValue)]) {
            EXPECT_EQ(Native::utf8([native performSelector:@selector(accessibilityValue)]), c.text);
        }
    }
    // A larger font cuts a line that fitted.
    const std::string medium(12, 'W');
    field.setStringValue(medium);
    EXPECT_EQ(Native::utf8([native toolTip]), "");
    field.setFont(Font::boldSystemFontOfSize(40));
    EXPECT_EQ(Native::utf8([native toolTip]), medium);
    expectDrawnWithin(medium);
    EXPECT_EQ(field.stringValue(), medium);
}

// GNUstep's text layout overflowed its stack while the label measured one character of 130,000
// combining marks, and Qt's took seconds over fewer: the field is handed only what one line can
// show, in a window that draws it, and the label's text stays whole.
TEST(TextField, AnOverlongCharacterIsDrawnOnlyAsFarAsOneLineShows) {
    Window window({0, 0, 340, 150}, kUtilityMask, Backing::Buffered, false);
    auto field = std::make_shared<TextField>(toolkit::Rect{20, 104, 300, 24});
    toolkit_cases::asStatusLabel(*field);
    window.contentView()->addSubview(field);
    window.makeKeyAndOrderFront();
    NSTextField* native = fieldOf(*field);
    for (const auto& c : toolkit_cases::overlongTexts()) {
        SCOPED_TRACE(c.name);
        field->setStringValue(c.text);
        [Native::window(window) display];
        EXPECT_EQ(Native::utf8([native stringValue]), c.line);
        EXPECT_EQ(Native::utf8([native toolTip]), "");  // the line fits: nothing more to show
        EXPECT_EQ(field->stringValue(), c.text);
        if ([native respondsToSelector:@selector(accessibilityValue)]) {
            EXPECT_EQ(Native::utf8([native performSelector:@selector(accessibilityValue)]), c.text);
        }
    }
}

// --- Pop-up list ---

TEST(PopUpButton, IsAPopUpListThatStartsEmpty) {
    PopUpButton popup({20, 70, 300, 26});
    NSPopUpButton* native = popUpOf(popup);
    ASSERT_NE(native, nil);
    EXPECT_FALSE([native pullsDown]);
    EXPECT_EQ([native numberOfItems], 0);
    EXPECT_TRUE(popup.itemTitles().empty());
    EXPECT_EQ(popup.titleOfSelectedItem(), std::nullopt);
}

// The native pop-up list holds the entries of every case and shows what is selected, in its
// selected item and in its cell.
TEST(PopUpButton, TheNativeListShowsTheSelectedEntry) {
    toolkit_cases::expectEveryCaseOnTheNativeList([](const PopUpButton& popup) {
        NSPopUpButton* list = popUpOf(popup);
        toolkit_cases::NativeList native{
            .selectedIndex = static_cast<long>([list indexOfSelectedItem]),
            .shown = {Native::utf8([list titleOfSelectedItem]), Native::utf8([[list cell] title])}};
        for (NSInteger i = 0; i < [list numberOfItems]; ++i)
            native.titles.push_back(Native::utf8([list itemTitleAtIndex:i]));
        return native;
    });
}

// --- Button ---

namespace {

// A press and a release of the left button at the middle of a view, queued as the window server
// queues them and handled by the application as any event: the press reaches the button through
// its window, and the button's own tracking loop takes the release from the queue.
void clickWithTheMouse(NSView* view) {
    NSWindow* window = [view window];
    const NSRect bounds = [view bounds];
    const NSPoint point = [view convertPoint:NSMakePoint(NSMidX(bounds), NSMidY(bounds)) toView:nil];
    const NSEventType down = platform::kLeftMouseDown;
    const NSEventType up = platform::kLeftMouseUp;
    const auto any = platform::kAnyEventMask;
    for (const NSEventType type : {down, up}) {
        [NSApp postEvent:[NSEvent mouseEventWithType:type
                                            location:point
                                       modifierFlags:0
                                           timestamp:0
                                        windowNumber:[window windowNumber]
                                             context:nil
                                         eventNumber:0
                                          clickCount:1
                                            pressure:type == down ? 1 : 0]
                 atStart:NO];
    }
    NSEvent* event = nil;
    while ((event = [NSApp nextEventMatchingMask:any
                                       untilDate:[NSDate distantPast]
                                          inMode:NSDefaultRunLoopMode
                                         dequeue:YES]) != nil) {
        [NSApp sendEvent:event];
    }
}

}  // namespace

TEST(Button, TitleAndBezelReachTheNSButtonAndComeBackByteForByte) {
    Button button({20, 22, 145, 34});
    button.setBezelStyle(BezelStyle::Rounded);
    EXPECT_EQ([buttonOf(button) bezelStyle], platform::kRoundedBezel);
    for (const auto& text : trickyTexts()) {
        button.setTitle(text);
        EXPECT_EQ(button.title(), text);
        EXPECT_EQ(Native::utf8([buttonOf(button) title]), text);
    }
}

TEST(Button, AClickSendsTheActionToTheTarget) {
    Window window({0, 0, 340, 150}, kUtilityMask, Backing::Buffered, false);
    auto button = std::make_shared<Button>(toolkit::Rect{20, 22, 145, 34});
    button->setTitle("\u23CF D\u00E9connecter");
    button->setBezelStyle(BezelStyle::Rounded);
    auto target = std::make_shared<DerivedCounter>();
    button->setTarget(target);
    button->setAction(selector(&DerivedCounter::other));
    window.contentView()->addSubview(button);
    window.makeKeyAndOrderFront();

    // Through the NSButton itself, as AppKit's own click and a real mouse press send it. macOS spends
    // a press in an application that is not active on activating it.
    [buttonOf(*button) performClick:nil];
    EXPECT_EQ(target->others, 1);
    ACTIVE_OR_SKIP(Application::sharedApplication(), window);
    clickWithTheMouse(buttonOf(*button));
    EXPECT_EQ(target->others, 2);
}

TEST(Button, AnNSButtonThatOutlivesItsButtonReachesNothing) {
    Window window({0, 0, 340, 150}, kUtilityMask, Backing::Buffered, false);
    auto target = std::make_shared<Counter>();
    auto button = std::make_shared<Button>(toolkit::Rect{20, 22, 145, 34});
    button->setTarget(target);
    button->setAction(selector(&Counter::hit));
    window.contentView()->addSubview(button);
    window.makeKeyAndOrderFront();
    NSButton* native = [buttonOf(*button) retain];
    button.reset();
    ASSERT_EQ([native superview], Native::view(*window.contentView()));  // the view keeps it
    [native performClick:nil];
    clickWithTheMouse(native);
    EXPECT_EQ(target->hits, 0);
    [native release];
}

// --- Application ---

// The last window's rules are the contract's (toolkit_contract_test); here, what AppKit does once
// launching is over: the activation that start-up asked for, and the window it ordered front
// brought forward, even when something else took the key role meanwhile.
TEST(Application, OnceLaunchedTheWindowThatStartUpOrderedFrontIsKeyAndInFront) {
    Application& app = Application::sharedApplication();
    auto delegate = std::make_shared<RecordingDelegate>(false);
    app.setDelegate(delegate);
    Window window({0, 0, 340, 150}, kUtilityMask, Backing::Buffered, false);
    Window other({400, 0, 100, 100}, Titled, Backing::Buffered, false);
    ACTIVE_OR_SKIP(app, window);
    window.makeKeyAndOrderFront();
    app.activateIgnoringOtherApps(true);
    NSWindow* native = Native::window(window);
    NSWindow* otherNative = Native::window(other);

    bool keyOnceRunning = false;
    bool activeOnceRunning = false;
    LoopScript script;
    script.steps = {
        until([&] { return [native isKeyWindow] == YES; }),
        once([&] {
            keyOnceRunning = true;
            activeOnceRunning = [NSApp isActive] == YES;
            // Another window of the application takes the key role, natively.
            [otherNative makeKeyAndOrderFront:nil];
        }),
        until([&] { return [otherNative isKeyWindow] == YES; }),
        once([&] {
            // The notification AppKit sends; Apple's SDK declares the argument non-null.
            [[NSApp delegate]
                applicationDidFinishLaunching:
                    [NSNotification notificationWithName:NSApplicationDidFinishLaunchingNotification
                                                  object:NSApp]];
        }),
        until([&] { return [native isKeyWindow] == YES; }),
        once([&] { stopLoop(script); }),
    };
    runScript(app, script);
    EXPECT_FALSE(script.watchdogFired);
    EXPECT_TRUE(keyOnceRunning);
    EXPECT_TRUE(activeOnceRunning);
    EXPECT_TRUE([native isKeyWindow]);
    EXPECT_TRUE([native isVisible]);
    if ([NSApp respondsToSelector:@selector(orderedWindows)]) {
        NSArray* front = [NSApp orderedWindows];
        ASSERT_GT([front count], 0u);
        EXPECT_EQ([front objectAtIndex:0], native);
    }
}

// --- The keys that close ---

#ifdef GNUSTEP
extern char** environ;
#endif

namespace {

// A letter pressed with the command key, as a user presses it. GNUstep: a real key press and release
// from the X server (xdotool, through XTEST), with its first command key, the left Alt. Cocoa: the
// key event as the window server queues it for the application.
void pressWithCommand(char letter) {
#ifdef GNUSTEP
    std::string keys = std::string("alt+") + letter;
    char* argv[] = {const_cast<char*>("xdotool"), const_cast<char*>("key"), keys.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv, environ), 0) << "xdotool";
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "xdotool key " << keys;
#else
    const unichar character = static_cast<unichar>(letter);
    NSString* characters = [NSString stringWithCharacters:&character length:1];
    for (const NSEventType type : {NSEventTypeKeyDown, NSEventTypeKeyUp}) {
        [NSApp postEvent:[NSEvent keyEventWithType:type
                                                location:NSZeroPoint
                                           modifierFlags:NSEventModifierFlagCommand
                                               timestamp:0
                                            windowNumber:[[NSApp keyWindow] windowNumber]
                                                 context:nil
                                              characters:characters
                             charactersIgnoringModifiers:characters
                                               isARepeat:NO
                                                 keyCode:letter == 'w' ? 13 : 12]
                 atStart:NO];
    }
#endif
}

}  // namespace

// ⌘W and ⌘Q, through the main menu that holds them and is never drawn: the close button's road.
TEST(CloseKeys, CommandWAndCommandQCloseAsTheCloseButtonDoes) {
    {
        Window window({0, 0, 340, 150}, kUtilityMask, Backing::Buffered, false);
        ACTIVE_OR_SKIP(Application::sharedApplication(), window);
    }
    for (const auto& c : close_keys::cases()) {
        close_keys::run(
            c,
            [](Window& window, PopUpButton&) {
                window.makeKeyAndOrderFront();
                NSWindow* native = Native::window(window);
                return [native] { return [native isKeyWindow] == YES; };
            },
            [](rules::CloseKey key, PopUpButton&) { pressWithCommand(static_cast<char>(key)); });
    }
    // The menu that holds them is never drawn: an accessory application shows no menu bar.
    NSMenu* menu = [NSApp mainMenu];
    ASSERT_NE(menu, nil);
    if ([menu respondsToSelector:@selector(window)])
        EXPECT_FALSE([[menu performSelector:@selector(window)] isVisible]);
}

// --- Events ---

// Posts `event` into the application's queue when it fires, after taking the first event of the
// queue away (as a nested event loop does), while an outer wait is under way.
@interface DDNestedDequeue : NSObject {
    NSEvent* event_;
}
- (id)initWithEvent:(NSEvent*)event;
- (void)fire;
@end

@implementation DDNestedDequeue
- (id)initWithEvent:(NSEvent*)event {
    self = [super init];
    if (self != nil) event_ = [event retain];
    return self;
}
- (void)dealloc {
    [event_ release];
    [super dealloc];
}
- (void)fire {
    (void)[NSApp nextEventMatchingMask:platform::kAnyEventMask
                             untilDate:[NSDate distantPast]
                                inMode:NSEventTrackingRunLoopMode
                               dequeue:YES];
    [NSApp postEvent:event_ atStart:NO];
}
@end

namespace {
NSEvent* applicationDefined(short subtype) {
    return [NSEvent otherEventWithType:platform::kApplicationDefinedEvent
                              location:NSZeroPoint
                         modifierFlags:0
                             timestamp:0
                          windowNumber:0
                               context:nil
                               subtype:subtype
                                 data1:0
                                 data2:0];
}
}  // namespace

// A button's tracking waits for the mouse going up, with other events ahead of it in the queue;
// meanwhile a nested loop takes one of those. The release that then arrives is the wait's event:
// it must not sleep past it until some other input comes (GNUstep's queue scan did).
TEST(Events, AWaitTakesTheEventThatArrivesAfterANestedLoopTookAnEarlierOne) {
    Window window({0, 0, 340, 150}, kUtilityMask, Backing::Buffered, false);
    window.makeKeyAndOrderFront();
    while ([NSApp nextEventMatchingMask:platform::kAnyEventMask
                              untilDate:[NSDate distantPast]
                                 inMode:NSDefaultRunLoopMode
                                dequeue:YES] != nil) {
    }
    NSEvent* up = [NSEvent mouseEventWithType:platform::kLeftMouseUp
                                     location:NSMakePoint(10, 10)
                                modifierFlags:0
                                    timestamp:0
                                 windowNumber:[Native::window(window) windowNumber]
                                      context:nil
                                  eventNumber:0
                                   clickCount:1
                                     pressure:0];
    [NSApp postEvent:applicationDefined(1) atStart:NO];
    DDNestedDequeue* nested = [[DDNestedDequeue alloc] initWithEvent:up];
    [nested performSelector:@selector(fire)
                 withObject:nil
                 afterDelay:0.05
                    inModes:[NSArray arrayWithObject:NSEventTrackingRunLoopMode]];
    // Were the release missed, this wait would end only at its limit.
    NSDate* start = [NSDate date];
    NSEvent* got = [NSApp nextEventMatchingMask:NSEventMaskFromType(platform::kLeftMouseUp)
                                      untilDate:[NSDate dateWithTimeIntervalSinceNow:30]
                                         inMode:NSEventTrackingRunLoopMode
                                        dequeue:YES];
    const NSTimeInterval waited = -[start timeIntervalSinceNow];
    [NSObject cancelPreviousPerformRequestsWithTarget:nested];
    [nested release];
    ASSERT_NE(got, nil);
    EXPECT_EQ([got type], platform::kLeftMouseUp);
    EXPECT_LT(waited, 29.0);
}

// --- The workspace ---

#ifdef GNUSTEP
// GNUstep: Linux's notices of /Volumes, watched by the run loop, reach the workspace's observers.
// (Cocoa's come from NSWorkspace, which only a volume really mounted makes speak.)
TEST(Workspace, FoldersThatComeAndGoUnderTheVolumesReachTheObservers) {
    PRIVATE_VOLUMES_OR_SKIP(volumes);
    volume_notices::comeAndGoReachTheirObservers();
}

TEST(Workspace, NothingIsWatchedOnceTheLastObserverHasGone) {
    PRIVATE_VOLUMES_OR_SKIP(volumes);
    volume_notices::nothingOnceTheLastObserverHasGone();
}
#endif
