// What the controller and start-up rely on of the toolkit, through its interface alone: the same
// suite runs against whichever backend the build has (Qt, or AppKit). What each backend does with
// its own widgets is checked in that backend's suite.
#include "toolkit/toolkit.hpp"

#include "tests/support/bytes.hpp"
#include "tests/support/toolkit_session.hpp"
#include "tests/toolkit/cases.hpp"
#include "tests/toolkit/loop_driver.hpp"
#include "tests/toolkit/targets.hpp"
#include "text/text.hpp"
#include "toolkit/contract.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace toolkit;
using toolkit_cases::kUtilityMask;

TEST(Texts, CrossEveryControlUnchangedBothWays) {
    Window window({0, 0, 340, 150}, kUtilityMask, Backing::Buffered, false);
    TextField field({20, 104, 300, 24});
    field.setEditable(false);
    PopUpButton popup({20, 70, 300, 26});
    Button button({20, 22, 145, 34});
    for (const auto& text : toolkit_cases::trickyTexts()) {
        SCOPED_TRACE(text);
        field.setStringValue(text);
        EXPECT_EQ(field.stringValue(), text);
        button.setTitle(text);
        EXPECT_EQ(button.title(), text);
        window.setTitle(text);
        EXPECT_EQ(window.title(), text);

        popup.removeAllItems();
        popup.addItemsWithTitles({"avant", text});
        popup.addItemWithTitle(text);
        EXPECT_EQ(popup.itemTitles(), (std::vector<std::string>{"avant", text, text}));
        popup.selectItemWithTitle(text);
        EXPECT_EQ(popup.titleOfSelectedItem(), text);
    }
    popup.removeAllItems();
    popup.addItemsWithTitles(toolkit_cases::trickyTexts());
    EXPECT_EQ(popup.itemTitles(), toolkit_cases::trickyTexts());
}

// --- Pop-up list ---

TEST(PopUpButton, FollowsEveryRuleOfTheEntries) {
    for (const auto& c : toolkit_cases::popUpCases()) {
        SCOPED_TRACE(c.name);
        PopUpButton popup({20, 70, 300, 26});
        toolkit_cases::apply(popup, c.steps);
        EXPECT_EQ(popup.itemTitles(), c.titles);
        EXPECT_EQ(popup.titleOfSelectedItem(), c.selected);
    }
}

namespace {

// A backend of the primitives alone, as a third toolkit would give them: a vector and an index.
class VectorList : public PopUpList {
public:
    std::size_t count() const override { return titles.size(); }
    std::string titleAt(std::size_t index) const override { return titles.at(index); }
    std::optional<std::size_t> selectedIndex() const override { return selected; }
    void select(std::optional<std::size_t> index) override { selected = index; }
    void append(std::string_view title) override { titles.emplace_back(title); }
    void removeAll() override {
        titles.clear();
        selected.reset();
    }

    std::vector<std::string> titles;
    std::optional<std::size_t> selected;
};

// The interface's operations on it, through the contract.
struct ContractOnVector {
    void addItemsWithTitles(const std::vector<std::string>& titles) {
        rules::addItemsWithTitles(list, titles);
    }
    void addItemWithTitle(std::string_view title) { rules::addItemWithTitle(list, title); }
    void selectItemWithTitle(std::string_view title) { rules::selectItemWithTitle(list, title); }
    void removeAllItems() { list.removeAll(); }
    VectorList list;
};

}  // namespace

TEST(PopUpButton, TheContractNeedsOnlyTheBackendsPrimitives) {
    for (const auto& c : toolkit_cases::popUpCases()) {
        SCOPED_TRACE(c.name);
        ContractOnVector popup;
        toolkit_cases::apply(popup, c.steps);
        EXPECT_EQ(rules::itemTitles(popup.list), c.titles);
        EXPECT_EQ(rules::titleOfSelectedItem(popup.list), c.selected);
    }
}

// --- Button ---

TEST(Button, AClickSendsTheActionToTheTargetsOwnOperation) {
    Window window({0, 0, 340, 150}, kUtilityMask, Backing::Buffered, false);
    auto button = std::make_shared<Button>(Rect{20, 22, 145, 34});
    auto target = std::make_shared<DerivedCounter>();
    window.contentView()->addSubview(button);
    window.makeKeyAndOrderFront();

    button->performClick();  // no target, no action: nothing is sent
    button->setTarget(target);
    button->performClick();  // no action yet
    EXPECT_EQ(target->hits + target->others, 0);

    button->setAction(selector(&DerivedCounter::other));
    button->performClick();
    EXPECT_EQ(target->others, 1);
    // The selector of a virtual operation reaches the target's own override.
    button->setAction(selector(&Counter::hit));
    button->performClick();
    EXPECT_EQ(target->hits, 10);
    EXPECT_EQ(target->others, 1);
}

TEST(Button, TheTargetIsNotKeptAliveAndAGoneTargetGetsNothing) {
    Button button({20, 22, 145, 34});
    auto target = std::make_shared<Counter>();
    std::weak_ptr<Counter> watch = target;
    button.setTarget(target);
    button.setAction(selector(&Counter::hit));
    button.performClick();
    EXPECT_EQ(target->hits, 1);
    target.reset();
    EXPECT_TRUE(watch.expired());
    button.performClick();  // must not crash
}

// --- Window ---

TEST(Window, HasOneContentViewAndShowsOnlyOnceOrderedFront) {
    Window window({0, 0, 340, 150}, kUtilityMask, Backing::Buffered, false);
    const std::shared_ptr<View> content = window.contentView();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(window.contentView(), content);
    window.setTitle("D\u00E9connexion de disque");
    window.setLevel(kFloatingWindowLevel);
    window.center();
    content->addSubview(std::make_shared<TextField>(Rect{20, 104, 300, 24}));
    EXPECT_FALSE(window.isVisible());
    window.makeKeyAndOrderFront();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.title(), "D\u00E9connexion de disque");
}

// --- Application ---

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
    // A plain window, which a toolkit itself might quit on: the delegate's answer must be what counts.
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

// --- The keys that close ---

namespace {

// A backend's open windows as a third toolkit would give them: which it was told to close.
class RecordingWindows : public rules::OpenWindows {
public:
    RecordingWindows(std::size_t count, std::optional<std::size_t> key) : count_(count), key_(key) {}
    std::size_t count() const override { return count_; }
    std::optional<std::size_t> keyIndex() const override { return key_; }
    void performClose(std::size_t index) override { closed.push_back(index); }
    std::vector<std::size_t> closed;

private:
    std::size_t count_;
    std::optional<std::size_t> key_;
};

}  // namespace

TEST(CloseKeys, WClosesTheWindowThatHasTheKeyboardAndQEveryOpenWindow) {
    using rules::CloseKey;
    const struct {
        const char* name;
        CloseKey key;
        std::size_t open;
        std::optional<std::size_t> keyWindow;
        std::vector<std::size_t> closed;
    } cases[] = {
        {"W: the key window alone", CloseKey::Window, 3, 1, {1}},
        {"W with no window that has the keyboard: none", CloseKey::Window, 2, std::nullopt, {}},
        {"Q: every open window, in order", CloseKey::Application, 3, 2, {0, 1, 2}},
        {"Q with no window that has the keyboard: every one all the same",
         CloseKey::Application,
         2,
         std::nullopt,
         {0, 1}},
        {"Q with no open window: nothing", CloseKey::Application, 0, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingWindows windows(c.open, c.keyWindow);
        rules::closeKeyPressed(c.key, windows);
        EXPECT_EQ(windows.closed, c.closed);
    }
}

// --- Notifications ---

namespace {

// What the contract asks of a backend's source, recorded; the test plays the event loop itself.
struct SourceLog {
    std::vector<std::string> observed;
    std::vector<std::string> ignored;
    int deliveriesAsked = 0;
};

class RecordingSource : public NotificationSource {
public:
    explicit RecordingSource(SourceLog& log) : log_(log) {}
    void observe(std::string_view name, rules::Observers& /*observers*/) override {
        log_.observed.emplace_back(name);
    }
    void ignore(std::string_view name) override { log_.ignored.emplace_back(name); }
    void deliverLater(rules::Observers& /*observers*/) override { ++log_.deliveriesAsked; }

private:
    SourceLog& log_;
};

// An observer whose operation runs what the test gives it.
class Calling : public Object {
public:
    void call() {
        ++calls;
        if (then) then();
    }
    std::function<void()> then;
    int calls = 0;
};

constexpr std::string_view kMount = WorkspaceDidMountNotification;
constexpr std::string_view kUnmount = WorkspaceDidUnmountNotification;

}  // namespace

TEST(Notifications, WhatComesBeforeTheLoopGetsRoundReachesEachObserverOnce) {
    SourceLog log;
    rules::Observers observers(std::make_unique<RecordingSource>(log));
    auto mounts = std::make_shared<Counter>();
    auto unmounts = std::make_shared<Counter>();
    auto both = std::make_shared<DerivedCounter>();
    observers.add(mounts, selector(&Counter::hit), kMount);
    observers.add(unmounts, selector(&Counter::hit), kUnmount);
    observers.add(both, selector(&Counter::hit), kMount);
    observers.add(both, selector(&Counter::hit), kUnmount);
    observers.add(both, selector(&DerivedCounter::other), kUnmount);

    observers.post(kMount);
    EXPECT_EQ(mounts->hits, 0);  // not from inside the event that brought it
    observers.post(kMount);
    observers.post(kUnmount);
    EXPECT_EQ(log.deliveriesAsked, 1);
    observers.deliver();
    EXPECT_EQ(mounts->hits, 1);
    EXPECT_EQ(unmounts->hits, 1);
    EXPECT_EQ(both->hits, 10);   // once, through its own override, however many names it observes
    EXPECT_EQ(both->others, 1);  // another selector is another message

    observers.deliver();  // nothing waits
    EXPECT_EQ(mounts->hits + unmounts->hits, 2);

    observers.post(kUnmount);
    EXPECT_EQ(log.deliveriesAsked, 2);
    observers.deliver();
    EXPECT_EQ(mounts->hits, 1);
    EXPECT_EQ(unmounts->hits, 2);
    EXPECT_EQ(both->hits, 20);

    observers.post("AnotherNotification");  // nobody observes it
    EXPECT_EQ(log.deliveriesAsked, 2);
}

TEST(Notifications, TheSourceHearsOfANameFromItsFirstObserverUntilItsLastHasGone) {
    SourceLog log;
    rules::Observers observers(std::make_unique<RecordingSource>(log));
    auto first = std::make_shared<Counter>();
    auto second = std::make_shared<Counter>();
    observers.add(first, selector(&Counter::hit), kMount);
    observers.add(second, selector(&Counter::hit), kMount);
    observers.add(second, selector(&Counter::hit), kUnmount);
    EXPECT_EQ(log.observed, (std::vector<std::string>{std::string(kMount), std::string(kUnmount)}));

    observers.remove(*first);
    EXPECT_TRUE(log.ignored.empty());
    observers.remove(*second);
    EXPECT_EQ(log.ignored, (std::vector<std::string>{std::string(kMount), std::string(kUnmount)}));

    // An observer that went without a word is forgotten as soon as the contract looks: it gets
    // nothing, and the source stops hearing of its name.
    auto gone = std::make_shared<Counter>();
    observers.add(gone, selector(&Counter::hit), kMount);
    EXPECT_EQ(log.observed.size(), 3u);
    gone.reset();
    observers.post(kMount);
    observers.deliver();
    EXPECT_EQ(log.ignored.back(), kMount);
    EXPECT_EQ(log.ignored.size(), 3u);

    // A notification that waited for an observer removed meanwhile reaches nobody, not even one
    // that came after it.
    auto late = std::make_shared<Counter>();
    observers.add(first, selector(&Counter::hit), kMount);
    observers.post(kMount);
    observers.remove(*first);
    observers.add(late, selector(&Counter::hit), kMount);
    observers.deliver();
    EXPECT_EQ(first->hits + late->hits, 0);
}

TEST(Notifications, AnObserverRemovedByAnEarlierOneGetsNothingAndOneMayRemoveItself) {
    SourceLog log;
    rules::Observers observers(std::make_unique<RecordingSource>(log));
    auto remover = std::make_shared<Calling>();
    auto removed = std::make_shared<Calling>();
    auto selfRemoving = std::make_shared<Calling>();
    remover->then = [&] { observers.remove(*removed); };
    selfRemoving->then = [&] { observers.remove(*selfRemoving); };
    observers.add(remover, selector(&Calling::call), kMount);
    observers.add(removed, selector(&Calling::call), kMount);
    observers.add(selfRemoving, selector(&Calling::call), kMount);
    observers.post(kMount);
    observers.deliver();
    EXPECT_EQ(remover->calls, 1);
    EXPECT_EQ(removed->calls, 0);
    EXPECT_EQ(selfRemoving->calls, 1);

    // One posted from inside a delivery waits for the next turn.
    remover->then = [&] { observers.post(kMount); };
    observers.post(kMount);
    const int asked = log.deliveriesAsked;
    observers.deliver();
    EXPECT_EQ(remover->calls, 2);
    EXPECT_EQ(log.deliveriesAsked, asked + 1);
}

// --- The label ---

namespace {

// A label as wide as so many bytes, as a third toolkit would measure it; it keeps what it measured.
class BytesWide : public rules::LabelWidth {
public:
    explicit BytesWide(std::size_t bytes) : bytes_(bytes) {}
    bool fits(std::string_view line) const override {
        measured.emplace_back(line);
        return line.size() <= bytes_;
    }
    mutable std::vector<std::string> measured;

private:
    std::size_t bytes_;
};

}  // namespace

// One size, cut at the width: a line too wide keeps the most whole characters that fit with "…"
// after them, and the tooltip's line is the whole one-line form.
TEST(Label, DrawsTheOneLineFormCutWithAnEllipsisAtItsWidth) {
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // 18 bytes, one character
    const std::string ellipsis = "\u2026";                                    // 3 bytes
    const struct {
        const char* name;
        std::string text;
        std::size_t width;
        std::string line;
        std::string drawn;
    } cases[] = {
        {"fits: drawn whole", "Rien \u00E0 reconnecter.", 20, "Rien \u00E0 reconnecter.",
         "Rien \u00E0 reconnecter."},
        {"exactly as wide: drawn whole", "abcdef", 6, "abcdef", "abcdef"},
        {"one byte too wide: cut", "abcdef", 5, "abcdef", "ab" + ellipsis},
        {"an empty text", "", 0, "", ""},
        {"breaks and direction controls as the one-line form has them", "a\nb\u202Ec", 20, "a\u21B5bc",
         "a\u21B5bc"},
        {"cut in the one-line form", "ab\ncdef", 8, "ab\u21B5cdef", "ab\u21B5" + ellipsis},
        {"an emoji sequence is never split", "a" + family + "b", 19, "a" + family + "b", "a" + ellipsis},
        {"nor a letter from its marks", "ae\u0301\u0323z", 6, "ae\u0301\u0323z", "a" + ellipsis},
        {"with its marks when they fit", "ae\u0301\u0323zzzz", 9, "ae\u0301\u0323zzzz",
         "ae\u0301\u0323" + ellipsis},
        {"room for nothing but the ellipsis", "abcdef", 3, "abcdef", ellipsis},
        {"room for less than the ellipsis: the ellipsis all the same", "abcdef", 0, "abcdef", ellipsis},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const rules::LabelLine shown = rules::labelLine(c.text, BytesWide(c.width));
        EXPECT_EQ(shown.line, c.line);
        EXPECT_EQ(shown.drawn, c.drawn);
        EXPECT_EQ(shown.cut(), c.line != c.drawn);
    }
}

// However long the text, what is measured is what a line can show: the one-line form's limits and
// an ellipsis; a few measures by halving, never one per character.
TEST(Label, MeasuresNoMoreThanOneLineCanShow) {
    const std::string text = repeat("x", 1 << 20);
    const BytesWide width(40);
    const rules::LabelLine shown = rules::labelLine(text, width);
    EXPECT_EQ(shown.line, text::oneLineForDisplay(text));
    EXPECT_EQ(shown.drawn, repeat("x", 37) + "\u2026");
    EXPECT_LE(width.measured.size(), 12u);
    for (const auto& line : width.measured) EXPECT_LE(line.size(), shown.line.size() + 3);
}
