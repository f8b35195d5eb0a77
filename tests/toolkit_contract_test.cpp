// What the controller and start-up rely on of the toolkit, through its interface alone: the same
// suite runs against whichever backend the build has (Qt, or AppKit). What each backend does with
// its own widgets is checked in that backend's suite.
#include "toolkit/toolkit.hpp"

#include "tests/support/targets.hpp"
#include "tests/support/toolkit_session.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace toolkit;

namespace {

// The main window of the utility: titled, closable, utility window, non-activating panel.
constexpr unsigned kUtilityMask = Titled | Closable | UtilityWindow | NonactivatingPanel;

// Texts that platform decoders and text systems like to change: each must come back as it went.
const std::vector<std::string> kTricky = {
    "Choisis un disque :",
    "\uFEFFBom",
    "\uFEFF",
    "e\u0301te\u0301 (d\u00E9compos\u00E9)",
    "\U0001F468\u200D\U0001F469\u200D\U0001F467 famille \U0001F1EB\U0001F1F7",
    "\U0001F50C \u00AB \u00C9t\u00E9 \u00BB reconnect\u00E9",
    "\u26A0\uFE0F Disque introuvable.",
    "ligne\u2028suivante",
    "\u202Eenrevne\u202C fin",
    "deux\nlignes\r\net CR",
    "<b>pas du gras</b> &amp; %@ %d",
    " a ",
    "",
};

}  // namespace

TEST(Texts, CrossEveryControlUnchangedBothWays) {
    Window window({0, 0, 340, 150}, kUtilityMask, Backing::Buffered, false);
    TextField field({20, 104, 300, 24});
    field.setEditable(false);
    PopUpButton popup({20, 70, 300, 26});
    Button button({20, 22, 145, 34});
    for (const auto& text : kTricky) {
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
    popup.addItemsWithTitles(kTricky);
    EXPECT_EQ(popup.itemTitles(), kTricky);
}

// --- Pop-up list ---

struct PopUpCase {
    const char* name;
    std::function<void(PopUpButton&)> steps;
    std::vector<std::string> titles;
    std::optional<std::string> selected;
};

TEST(PopUpButton, FollowsEveryRuleOfTheEntries) {
    const std::string precomposed = "\u00C9t\u00E9 \U0001F50C";
    const std::string decomposed = "E\u0301te\u0301 \U0001F50C";
    const std::string marked = "V \u23CF (d\u00E9connect\u00E9)";
    const PopUpCase cases[] = {
        {"a new list is empty, with nothing selected", [](PopUpButton&) {}, {}, std::nullopt},
        {"entries kept in order with doubles, the first selected",
         [](PopUpButton& p) {
             p.addItemsWithTitles({"b", "a", "b", " a "});
         },
         {"b", "a", "b", " a "},
         "b"},
        {"one by one, an existing title added again",
         [](PopUpButton& p) {
             p.addItemWithTitle("x");
             p.addItemWithTitle("y");
             p.addItemWithTitle("x");
         },
         {"x", "y", "x"},
         "x"},
        {"adding to a list with a selected entry leaves it selected",
         [](PopUpButton& p) {
             p.addItemsWithTitles({"a", "b"});
             p.selectItemWithTitle("b");
             p.addItemWithTitle("c");
             p.addItemsWithTitles({"d"});
         },
         {"a", "b", "c", "d"},
         "b"},
        {"removing all leaves none selected",
         [](PopUpButton& p) {
             p.addItemsWithTitles({"x", "y"});
             p.selectItemWithTitle("y");
             p.removeAllItems();
         },
         {},
         std::nullopt},
        {"a refill selects the first again",
         [](PopUpButton& p) {
             p.addItemsWithTitles({"x", "y"});
             p.selectItemWithTitle("y");
             p.removeAllItems();
             p.addItemWithTitle("(aucun disque amovible)");
         },
         {"(aucun disque amovible)"},
         "(aucun disque amovible)"},
        {"adding nothing to an empty list selects nothing",
         [](PopUpButton& p) {
             p.removeAllItems();
             p.addItemsWithTitles({});
         },
         {},
         std::nullopt},
        {"selection by the decomposed title",
         [&](PopUpButton& p) {
             p.addItemsWithTitles({precomposed, decomposed, marked});
             p.selectItemWithTitle(decomposed);
         },
         {precomposed, decomposed, marked},
         decomposed},
        {"selection by the precomposed title",
         [&](PopUpButton& p) {
             p.addItemsWithTitles({decomposed, precomposed});
             p.selectItemWithTitle(precomposed);
         },
         {decomposed, precomposed},
         precomposed},
        {"the marked entry selected after the refill",
         [&](PopUpButton& p) {
             p.addItemsWithTitles({"USB"});
             p.addItemWithTitle(marked);
             p.selectItemWithTitle(marked);
         },
         {"USB", marked},
         marked},
        {"no entry with that title (letter case differs): none selected",
         [&](PopUpButton& p) {
             p.addItemsWithTitles({precomposed, "usb"});
             p.selectItemWithTitle("\u00E9t\u00E9 \U0001F50C");
         },
         {precomposed, "usb"},
         std::nullopt},
        {"a prefix is not the title",
         [](PopUpButton& p) {
             p.addItemsWithTitles({"Cl\u00E9 USB"});
             p.selectItemWithTitle("Cl\u00E9");
         },
         {"Cl\u00E9 USB"},
         std::nullopt},
        {"after a failed selection the next addition selects the first",
         [](PopUpButton& p) {
             p.addItemsWithTitles({"a", "b"});
             p.selectItemWithTitle("absent");
             p.addItemWithTitle("c");
         },
         {"a", "b", "c"},
         "a"},
        {"titles with a byte order mark and a private-use character",
         [](PopUpButton& p) {
             p.addItemsWithTitles({"\uFEFFBom", "\U000F0000", "\uFEFFBom"});
         },
         {"\uFEFFBom", "\U000F0000", "\uFEFFBom"},
         "\uFEFFBom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PopUpButton popup({20, 70, 300, 26});
        c.steps(popup);
        EXPECT_EQ(popup.itemTitles(), c.titles);
        EXPECT_EQ(popup.titleOfSelectedItem(), c.selected);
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
