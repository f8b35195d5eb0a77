// What the controller and start-up rely on of the toolkit, through its interface alone: the same
// suite runs against whichever backend the build has (Qt, or AppKit). What each backend does with
// its own widgets is checked in that backend's suite.
#include "toolkit/toolkit.hpp"

#include "tests/support/loop_driver.hpp"
#include "tests/support/targets.hpp"
#include "tests/support/toolkit_cases.hpp"
#include "tests/support/toolkit_session.hpp"
#include "toolkit/contract.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace toolkit;
using toolkit_cases::kUtilityMask;

// Each tricky text is set and read back on a field, a button, a window title and pop-up items, all
// in the same window, so no control may alter what another was given.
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

        // Emptied each round, so the list holds exactly "avant" and the text twice; selecting a
        // title that appears twice must still answer that same title.
        popup.removeAllItems();
        popup.addItemsWithTitles({"avant", text});
        popup.addItemWithTitle(text);
        EXPECT_EQ(popup.itemTitles(), (std::vector<std::string>{"avant", text, text}));
        popup.selectItemWithTitle(text);
        EXPECT_EQ(popup.titleOfSelectedItem(), text);
    }
    popup.removeAllItems();
    // After the loop, every tricky text added in one call must come back in the given order.
    popup.addItemsWithTitles(toolkit_cases::trickyTexts());
    EXPECT_EQ(popup.itemTitles(), toolkit_cases::trickyTexts());
}

// --- Pop-up list ---

TEST(PopUpButton, FollowsEveryRuleOfTheEntries) {
    for (const auto& c : toolkit_cases::popUpCases()) {
        SCOPED_TRACE(c.name);
        // A fresh pop-up for each case, so no case's entries or selection carry into the next.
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
    // at() throws on an index past the end instead of reading outside the vector.
    std::string titleAt(std::size_t index) const override { return titles.at(index); }
    std::optional<std::size_t> selectedIndex() const override { return selected; }
    void select(std::optional<std::size_t> index) override { selected = index; }
    void append(std::string_view title) override { titles.emplace_back(title); }
    // The selection is dropped along with the titles, so no index outlives the entries it pointed
    // at.
    void removeAll() override {
        titles.clear();
        selected.reset();
    }

    std::vector<std::string> titles;
    std::optional<std::size_t> selected;
};

// The interface's operations on it, through the contract.
struct ContractOnVector {
    // Mirrors PopUpButton's operation names, so toolkit_cases::apply drives this type with the
    // very same steps.
    void addItemsWithTitles(const std::vector<std::string>& titles) {
        rules::addItemsWithTitles(list, titles);
    }
    void addItemWithTitle(std::string_view title) { rules::addItemWithTitle(list, title); }
    void selectItemWithTitle(std::string_view title) { rules::selectItemWithTitle(list, title); }
    // Emptying goes straight to the primitive; no rule stands in between.
    void removeAllItems() { list.removeAll(); }
    VectorList list;
};

}  // namespace

// The same cases as the PopUpButton test, read back through rules:: on a bare vector: any result
// they expect must come from the contract and the primitives alone.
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

    // A click with neither target nor action must send nothing and must not fail.
    button->performClick();  // no target, no action: nothing is sent
    button->setTarget(target);
    button->performClick();  // no action yet
    EXPECT_EQ(target->hits + target->others, 0);

    button->setAction(selector(&DerivedCounter::other));
    button->performClick();
    // The action names other(), which adds one to others and leaves hits at zero.
    EXPECT_EQ(target->others, 1);
    // The selector of a virtual operation reaches the target's own override.
    button->setAction(selector(&Counter::hit));
    button->performClick();
    // Ten, not one: DerivedCounter::hit adds 10 per call, and this is the only click with that
    // action.
    EXPECT_EQ(target->hits, 10);
    EXPECT_EQ(target->others, 1);
}

// The weak pointer expiring after reset shows the button kept no owning reference; the later click
// then has no target and must send nothing.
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
    // Setting level, title, centring and adding a subview must not show the window by themselves;
    // only makeKeyAndOrderFront does.
    EXPECT_FALSE(window.isVisible());
    window.makeKeyAndOrderFront();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.title(), "D\u00E9connexion de disque");
}

// --- Application ---

TEST(Application, ClosingTheLastWindowAsksTheDelegateAndYesEndsTheLoopWithZero) {
    Application& app = Application::sharedApplication();
    // The shared application is a single object: both calls give the same address.
    EXPECT_EQ(&app, &Application::sharedApplication());
    auto delegate = std::make_shared<RecordingDelegate>(true);
    app.setActivationPolicy(ActivationPolicy::Accessory);
    app.setDelegate(delegate);
    EXPECT_EQ(app.delegate(), delegate);
    Window window({0, 0, 340, 150}, kUtilityMask, Backing::Buffered, false);
    app.activateIgnoringOtherApps(true);
    window.makeKeyAndOrderFront();

    LoopScript script;
    // Closing the only window is the script's single step; with the delegate answering yes the
    // loop must end by itself with 0, so stoppedByScript stays false.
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
    // After the delegate is asked, a further stretch of turns in which the loop must stay up; only
    // then does the script stop it, so stoppedByScript true shows the no held.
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

    // Starts at -1, so a step never reached would show as -1 and not pass for 0.
    int askedAfterFirst = -1;
    LoopScript script;
    // Closing the first of two open windows must not ask the delegate (askedAfterFirst 0); closing
    // the second, now the last, asks it once.
    script.steps = {
        once([&] { first.performClose(); }),
        turnsFor(0.5),
        once([&] { askedAfterFirst = delegate->asked; }),
        once([&] { second.performClose(); }),
        until([&] { return delegate->asked == 1; }),
        // A delegate that has gone is not asked, and nothing ends.
        once([&] {
            // This drops the only strong reference, since app.delegate() answers null afterwards;
            // the first window is reopened so it is again the last one to close.
            delegate.reset();
            first.makeKeyAndOrderFront();
        }),
        once([&] { first.performClose(); }),
        turnsFor(0.5),
        once([&] { stopLoop(script); }),
    };
    runScript(app, script);
    // Zero asks after the first close: a window closed while another is still open never reaches
    // the delegate.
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
    // Count and key index are fixed at construction; the recorder only notes, in call order, which
    // indices it is told to close.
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

// With W only the key window closes, none if no window has the keyboard; with Q every index from 0
// to count minus 1 closes in order whatever the key window, e.g. 3 open with key 2 give 0, 1, 2.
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
        // A fresh recorder per case, so closed holds that case's calls alone.
        RecordingWindows windows(c.open, c.keyWindow);
        rules::closeKeyPressed(c.key, windows);
        EXPECT_EQ(windows.closed, c.closed);
    }
}
