// The AppKit backend seen from inside: each toolkit operation lands on the real AppKit object
// (Cocoa, or GNUstep's AppKit under Xvfb) with the effect the controller and start-up rely on.
#include "toolkit/toolkit.hpp"

#include "tests/support/targets.hpp"
#include "tests/support/toolkit_session.hpp"
#include "text/text.hpp"
#include "toolkit/appkit/native.hpp"

#import <AppKit/AppKit.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// toolkit::Rect where named: the Carbon headers that AppKit brings define a global Rect.
using namespace toolkit;

namespace {

// The main window of the utility: titled, closable, utility window, non-activating panel.
constexpr unsigned kUtilityMask = Titled | Closable | UtilityWindow | NonactivatingPanel;

NSTextField* fieldOf(const Control& control) {
    return (NSTextField*)Native::view(control);
}
NSPopUpButton* popUpOf(const Control& control) {
    return (NSPopUpButton*)Native::view(control);
}
NSButton* buttonOf(const Control& control) {
    return (NSButton*)Native::view(control);
}

// Texts that platform decoders and text systems like to change: each must come back as it went.
const std::vector<std::string>& trickyTexts() {
    static const std::vector<std::string> texts = {
        "Choisis un disque :",
        "\uFEFFBom",
        "\uFEFF",
        "e\u0301te\u0301 (d\u00E9compos\u00E9)",
        "\U0001F468\u200D\U0001F469\u200D\U0001F467 famille \U0001F1EB\U0001F1F7",
        "\U0001F50C Reconnecter",
        "\u26A0\uFE0F Disque introuvable.",
        "ligne\u2028suivante",
        "\u202Eenrevne\u202C fin",
        "deux\nlignes\r\net CR",
        "<b>pas du gras</b> &amp; %@ %d",
        "",
    };
    return texts;
}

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
    field.setEditable(false);
    field.setBordered(false);
    field.setDrawsBackground(false);
    field.setFont(Font::boldSystemFontOfSize(13));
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

// --- Pop-up list ---

namespace {

struct PopUpCase {
    const char* name;
    std::function<void(PopUpButton&)> steps;
    std::vector<std::string> titles;
    std::optional<std::string> selected;
};

}  // namespace

TEST(PopUpButton, IsAPopUpListThatStartsEmpty) {
    PopUpButton popup({20, 70, 300, 26});
    NSPopUpButton* native = popUpOf(popup);
    ASSERT_NE(native, nil);
    EXPECT_FALSE([native pullsDown]);
    EXPECT_EQ([native numberOfItems], 0);
    EXPECT_TRUE(popup.itemTitles().empty());
    EXPECT_EQ(popup.titleOfSelectedItem(), std::nullopt);
}

// The entries' rules are the toolkit's contract (toolkit_contract_test); here, that the native
// pop-up list holds the same entries and shows what is selected, whatever step led there.
TEST(PopUpButton, TheNativeListShowsTheSelectedEntry) {
    const std::string decomposed = "E\u0301te\u0301 \U0001F50C";
    const PopUpCase cases[] = {
        {"doubles, the first selected",
         [](PopUpButton& p) {
             p.addItemsWithTitles({"b", "a", "b"});
         },
         {"b", "a", "b"},
         "b"},
        {"selected by its decomposed title, then an addition",
         [&](PopUpButton& p) {
             p.addItemsWithTitles({"x", decomposed});
             p.selectItemWithTitle(decomposed);
             p.addItemWithTitle("x");
         },
         {"x", decomposed, "x"},
         decomposed},
        {"no such title",
         [](PopUpButton& p) {
             p.addItemsWithTitles({"a"});
             p.selectItemWithTitle("absent");
         },
         {"a"},
         std::nullopt},
        {"a refill after removing all",
         [](PopUpButton& p) {
             p.addItemsWithTitles({"x", "y"});
             p.selectItemWithTitle("y");
             p.removeAllItems();
             p.addItemWithTitle("\uFEFFBom");
         },
         {"\uFEFFBom"},
         "\uFEFFBom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PopUpButton popup({20, 70, 300, 26});
        c.steps(popup);
        NSPopUpButton* native = popUpOf(popup);
        ASSERT_EQ(static_cast<std::size_t>([native numberOfItems]), c.titles.size());
        for (std::size_t i = 0; i < c.titles.size(); ++i)
            EXPECT_EQ(Native::utf8([native itemTitleAtIndex:static_cast<NSInteger>(i)]), c.titles[i]);
        if (c.selected) {
            EXPECT_EQ(Native::utf8([native titleOfSelectedItem]), *c.selected);
            EXPECT_EQ(Native::utf8([[native cell] title]), *c.selected);
        } else {
            EXPECT_EQ([native indexOfSelectedItem], -1);
        }
    }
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
#ifdef GNUSTEP
    const NSEventType down = NSLeftMouseDown;
    const NSEventType up = NSLeftMouseUp;
    const NSUInteger any = NSAnyEventMask;
#else
    const NSEventType down = NSEventTypeLeftMouseDown;
    const NSEventType up = NSEventTypeLeftMouseUp;
    const NSEventMask any = NSEventMaskAny;
#endif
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
#ifdef GNUSTEP
    EXPECT_EQ([buttonOf(button) bezelStyle], NSRoundedBezelStyle);
#else
    EXPECT_EQ([buttonOf(button) bezelStyle], NSBezelStyleRounded);
#endif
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

    // Through the NSButton itself, as AppKit's own click and a real mouse press send it.
    [buttonOf(*button) performClick:nil];
    EXPECT_EQ(target->others, 1);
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

// Steps run from inside the event loop, one a turn: a step that returns false is tried again on
// the next turn, so a step can wait for what AppKit does in its own time. Stopping through the
// script marks that the test, not the application, ended the loop; the watchdog ends a stuck loop
// so that a fault fails instead of hanging.
struct LoopScript {
    std::vector<std::function<bool()>> steps;
    std::size_t next = 0;
    bool stoppedByScript = false;
    bool watchdogFired = false;
};

namespace {
// Stops the loop from inside a step. A timer as well as the stop: GNUstep's loop sleeps until its
// next timer even with an event queued.
void stopLoop(LoopScript& script) {
    script.stoppedByScript = true;
    [NSApp stop:nil];
    [NSApp performSelector:@selector(stop:) withObject:nil afterDelay:0];
}
}  // namespace

// The timers' target. A plain pointer only: C++ members of an Objective-C object need runtime
// support that the GNU runtime lacks.
@interface DDLoopScript : NSObject {
    LoopScript* script_;
}
- (id)initWithScript:(LoopScript*)script;
- (void)step;
- (void)watchdog;
@end

@implementation DDLoopScript
- (id)initWithScript:(LoopScript*)script {
    self = [super init];
    if (self != nil) script_ = script;
    return self;
}
- (void)step {
    if (script_->next < script_->steps.size()) {
        if (script_->steps[script_->next]()) ++script_->next;
        [self performSelector:@selector(step) withObject:nil afterDelay:0.01];
    }
}
- (void)watchdog {
    script_->watchdogFired = true;
    stopLoop(*script_);
}
@end

namespace {

// Runs the application's loop with the script's steps; what run() returned.
int runScript(Application& app, LoopScript& script) {
    script.next = 0;
    script.stoppedByScript = false;
    script.watchdogFired = false;
    DDLoopScript* timers = [[DDLoopScript alloc] initWithScript:&script];
    [timers performSelector:@selector(step) withObject:nil afterDelay:0.01];
    [timers performSelector:@selector(watchdog) withObject:nil afterDelay:20];
    const int status = app.run();
    [NSObject cancelPreviousPerformRequestsWithTarget:timers];
    [NSObject cancelPreviousPerformRequestsWithTarget:NSApp];
    [timers release];
    return status;
}

std::function<bool()> once(std::function<void()> action) {
    return [action] {
        action();
        return true;
    };
}

std::function<bool()> until(std::function<bool()> condition) {
    return condition;
}

// For what must not happen: the loop turns for a while, long enough for AppKit's own deferred
// work, which the question after a close is on GNUstep.
std::function<bool()> turnsFor(double seconds) {
    auto end = std::make_shared<NSTimeInterval>(0);
    return [end, seconds] {
        const NSTimeInterval now = [NSDate timeIntervalSinceReferenceDate];
        if (*end == 0) *end = now + seconds;
        return now >= *end;
    };
}

}  // namespace

TEST(Application, ClosingTheLastWindowAsksTheDelegateAndYesEndsTheLoopWithZero) {
    Application& app = Application::sharedApplication();
    EXPECT_EQ(&app, &Application::sharedApplication());
    auto delegate = std::make_shared<RecordingDelegate>(true);
    app.setActivationPolicy(ActivationPolicy::Accessory);
    app.setDelegate(delegate);
    EXPECT_EQ(app.delegate(), delegate);
    Window window({0, 0, 340, 150}, kUtilityMask, Backing::Buffered, false);
    app.activateIgnoringOtherApps(true);
    window.makeKeyAndOrderFront();

    LoopScript script;
    script.steps = {once([&] { window.performClose(); })};
    EXPECT_EQ(runScript(app, script), 0);
    EXPECT_FALSE(script.watchdogFired);
    EXPECT_FALSE(script.stoppedByScript);
    EXPECT_EQ(delegate->asked, 1);
    EXPECT_FALSE(window.isVisible());

    // The application runs again, and ends again the same way.
    Window another({0, 0, 340, 150}, kUtilityMask, Backing::Buffered, false);
    another.makeKeyAndOrderFront();
    script.steps = {once([&] { another.performClose(); })};
    EXPECT_EQ(runScript(app, script), 0);
    EXPECT_FALSE(script.watchdogFired);
    EXPECT_EQ(delegate->asked, 2);
}

TEST(Application, NoKeepsTheLoopRunning) {
    Application& app = Application::sharedApplication();
    auto delegate = std::make_shared<RecordingDelegate>(false);
    app.setDelegate(delegate);
    Window window({0, 0, 340, 150}, Titled | Closable, Backing::Buffered, false);
    window.makeKeyAndOrderFront();

    LoopScript script;
    script.steps = {
        once([&] { window.performClose(); }),
        until([&] { return delegate->asked == 1; }),
        turnsFor(0.5),
        once([&] { stopLoop(script); }),
    };
    runScript(app, script);
    EXPECT_TRUE(script.stoppedByScript);
    EXPECT_FALSE(script.watchdogFired);
    EXPECT_EQ(delegate->asked, 1);
    EXPECT_FALSE(window.isVisible());
}

TEST(Application, OnlyTheLastOpenWindowCountsAndAGoneDelegateIsNotAsked) {
    Application& app = Application::sharedApplication();
    auto delegate = std::make_shared<RecordingDelegate>(false);
    app.setDelegate(delegate);
    Window first({0, 0, 100, 100}, kUtilityMask, Backing::Buffered, false);
    Window second({0, 0, 100, 100}, kUtilityMask, Backing::Buffered, false);
    first.makeKeyAndOrderFront();
    second.makeKeyAndOrderFront();

    int askedAfterFirst = -1;
    LoopScript script;
    script.steps = {
        once([&] { first.performClose(); }),
        turnsFor(0.5),
        once([&] { askedAfterFirst = delegate->asked; }),
        once([&] { second.performClose(); }),
        until([&] { return delegate->asked == 1; }),
        // A delegate that has gone is not asked, and nothing ends.
        once([&] {
            delegate.reset();
            first.makeKeyAndOrderFront();
        }),
        once([&] { first.performClose(); }),
        turnsFor(0.5),
        once([&] { stopLoop(script); }),
    };
    runScript(app, script);
    EXPECT_EQ(askedAfterFirst, 0);
    EXPECT_TRUE(script.stoppedByScript);
    EXPECT_FALSE(script.watchdogFired);
    EXPECT_EQ(app.delegate(), nullptr);
}
