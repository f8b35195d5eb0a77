// What the toolkit's suites share: the utility window's style mask, the texts that platforms like
// to change, and the pop-up list's cases, each a list of steps with the entries and the selection
// they must leave. Every suite runs the same cases: the contract's on the interface and on a test
// double of the primitives, each backend's on its native list.
#pragma once

#include "tests/support/bytes.hpp"
#include "toolkit/toolkit.hpp"

#include <optional>
#include <string>
#include <vector>

namespace toolkit_cases {

// The main window of the utility: titled, closable, utility window, non-activating panel.
constexpr unsigned kUtilityMask =
    toolkit::Titled | toolkit::Closable | toolkit::UtilityWindow | toolkit::NonactivatingPanel;

// A text field made into the window's status label: a plain label in the bold system font.
inline void asStatusLabel(toolkit::TextField& field) {
    field.setEditable(false);
    field.setBordered(false);
    field.setDrawsBackground(false);
    field.setFont(toolkit::Font::boldSystemFontOfSize(13));
}

// Texts that platform decoders and text systems like to change: each must come back as it went.
inline const std::vector<std::string>& trickyTexts() {
    static const std::vector<std::string> texts = {
        "Choisis un disque :",
        "\uFEFFBom",
        "\uFEFF",
        "e\u0301te\u0301 (d\u00E9compos\u00E9)",
        "\U0001F468\u200D\U0001F469\u200D\U0001F467 famille \U0001F1EB\U0001F1F7",
        "\U0001F468\u200D\U0001F469\u200D\U0001F467 famille",
        "\U0001F50C \u00AB \u00C9t\u00E9 \u00BB reconnect\u00E9",
        "\U0001F50C Reconnecter",
        "\u26A0\uFE0F Disque introuvable.",
        "ligne\u2028suivante",
        "\u202Eenrevne\u202C fin",
        "abc\u202Egpj.exe",
        "deux\nlignes\r\net CR",
        "<b>pas du gras</b> &amp; %@ %d",
        "<b>pas du gras</b> &amp; & co",
        " a ",
        "",
    };
    return texts;
}

// Texts with characters that no toolkit should have to lay out whole: a toolkit's text layout took
// seconds over one character of a mebibyte of combining marks (Qt), or overflowed its stack on
// 130,000 of them (GNUstep). Each with the line that a label draws of it: the line cut inside its
// first such character, after its first 16 code points, and an ellipsis.
struct OverlongText {
    const char* name;
    std::string text;
    std::string line;
};

inline const std::vector<OverlongText>& overlongTexts() {
    static const std::string sixteen = "a" + repeat("\u0301", 15);  // the first 16 code points
    static const std::vector<OverlongText> cases = {
        {.name = "a success text holding a character of a mebibyte",
         .text = "\u23CF \u00AB a" + repeat("\u0301", 1 << 19) +
                 " \u00BB d\u00E9connect\u00E9 (reste branch\u00E9)",
         .line = "\u23CF \u00AB " + sixteen + "\u2026"},
        {.name = "a failure text of 58 characters of 16 KiB",
         .text = "\u26A0\uFE0F " + repeat("a" + repeat("\u0301", 8191), 58),
         .line = "\u26A0\uFE0F " + sixteen + "\u2026"},
        {.name = "one character of 130,000 marks",
         .text = "a" + repeat("\u0301", 130000),
         .line = sixteen + "\u2026"},
    };
    return cases;
}

// One operation of the pop-up list.
struct PopUpStep {
    enum class Kind { AddOne, AddMany, Select, RemoveAll };
    Kind kind;
    std::vector<std::string> titles;  // one for AddOne and Select
};

inline PopUpStep addOne(std::string title) {
    return {PopUpStep::Kind::AddOne, {std::move(title)}};
}
inline PopUpStep addMany(std::vector<std::string> titles) {
    return {PopUpStep::Kind::AddMany, std::move(titles)};
}
inline PopUpStep select(std::string title) {
    return {PopUpStep::Kind::Select, {std::move(title)}};
}
inline PopUpStep removeAll() {
    return {PopUpStep::Kind::RemoveAll, {}};
}

// Runs the steps on anything with the pop-up list's operations.
template <class List>
void apply(List& list, const std::vector<PopUpStep>& steps) {
    for (const auto& step : steps) {
        switch (step.kind) {
            case PopUpStep::Kind::AddOne:
                list.addItemWithTitle(step.titles.front());
                break;
            case PopUpStep::Kind::AddMany:
                list.addItemsWithTitles(step.titles);
                break;
            case PopUpStep::Kind::Select:
                list.selectItemWithTitle(step.titles.front());
                break;
            case PopUpStep::Kind::RemoveAll:
                list.removeAllItems();
                break;
        }
    }
}

struct PopUpCase {
    const char* name;
    std::vector<PopUpStep> steps = {};
    std::vector<std::string> titles = {};                // the entries after the steps
    std::optional<std::string> selected = std::nullopt;  // the selected entry's title
};

inline const std::vector<PopUpCase>& popUpCases() {
    static const std::string precomposed = "\u00C9t\u00E9 \U0001F50C";
    static const std::string decomposed = "E\u0301te\u0301 \U0001F50C";
    static const std::string marked = "V \u23CF (d\u00E9connect\u00E9)";
    static const std::vector<PopUpCase> cases = {
        {.name = "a new list is empty, with nothing selected"},
        {.name = "entries kept in order with doubles, the first selected",
         .steps = {addMany({"b", "a", "b", " a "})},
         .titles = {"b", "a", "b", " a "},
         .selected = "b"},
        {.name = "one by one, an existing title added again",
         .steps = {addOne("x"), addOne("y"), addOne("x")},
         .titles = {"x", "y", "x"},
         .selected = "x"},
        {.name = "adding to a list with a selected entry leaves it selected",
         .steps = {addMany({"a", "b"}), select("b"), addOne("c"), addMany({"d"})},
         .titles = {"a", "b", "c", "d"},
         .selected = "b"},
        {.name = "removing all leaves none selected",
         .steps = {addMany({"x", "y"}), select("y"), removeAll()}},
        {.name = "a refill selects the first again",
         .steps = {addMany({"x", "y"}), select("y"), removeAll(), addOne("(aucun disque amovible)")},
         .titles = {"(aucun disque amovible)"},
         .selected = "(aucun disque amovible)"},
        {.name = "a refill with a byte order mark after removing all",
         .steps = {addMany({"x", "y"}), select("y"), removeAll(), addOne("\uFEFFBom")},
         .titles = {"\uFEFFBom"},
         .selected = "\uFEFFBom"},
        {.name = "adding nothing to an empty list selects nothing", .steps = {removeAll(), addMany({})}},
        {.name = "selection by the decomposed title",
         .steps = {addMany({precomposed, decomposed, marked}), select(decomposed)},
         .titles = {precomposed, decomposed, marked},
         .selected = decomposed},
        {.name = "selection by the precomposed title",
         .steps = {addMany({decomposed, precomposed}), select(precomposed)},
         .titles = {decomposed, precomposed},
         .selected = precomposed},
        {.name = "selected by its decomposed title, then an addition",
         .steps = {addMany({"x", decomposed}), select(decomposed), addOne("x")},
         .titles = {"x", decomposed, "x"},
         .selected = decomposed},
        {.name = "the marked entry selected after the refill",
         .steps = {addMany({"USB"}), addOne(marked), select(marked)},
         .titles = {"USB", marked},
         .selected = marked},
        {.name = "no entry with that title (letter case differs): none selected",
         .steps = {addMany({precomposed, "usb"}), select("\u00E9t\u00E9 \U0001F50C")},
         .titles = {precomposed, "usb"}},
        {.name = "no such title", .steps = {addMany({"a"}), select("absent")}, .titles = {"a"}},
        {.name = "a prefix is not the title",
         .steps = {addMany({"Cl\u00E9 USB"}), select("Cl\u00E9")},
         .titles = {"Cl\u00E9 USB"}},
        {.name = "after a failed selection the next addition selects the first",
         .steps = {addMany({"a", "b"}), select("absent"), addOne("c")},
         .titles = {"a", "b", "c"},
         .selected = "a"},
        {.name = "titles with a byte order mark and a private-use character",
         .steps = {addMany({"\uFEFFBom", "\U000F0000", "\uFEFFBom"})},
         .titles = {"\uFEFFBom", "\U000F0000", "\uFEFFBom"},
         .selected = "\uFEFFBom"},
    };
    return cases;
}

}  // namespace toolkit_cases
