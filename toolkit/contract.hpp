// The toolkit's contract, decided once: the rules that toolkit.hpp promises, written over the few
// primitives that each backend provides. A backend translates these primitives to its toolkit and
// calls the rules; it decides nothing itself, so every backend (and a test double) behaves alike.
#pragma once

#include "toolkit/toolkit.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit {

// What a pop-up list does natively. Indices count from 0; titles cross as UTF-8.
class PopUpList {
public:
    virtual ~PopUpList() = default;
    virtual std::size_t count() const = 0;
    virtual std::string titleAt(std::size_t index) const = 0;
    virtual std::optional<std::size_t> selectedIndex() const = 0;
    // An index below count() selects that entry; std::nullopt leaves none selected.
    virtual void select(std::optional<std::size_t> index) = 0;
    // A new last entry with exactly that title, also when another entry already has it; the
    // selection stays as it was.
    virtual void append(std::string_view title) = 0;
    // The same as appending each title in order; a toolkit with a faster way to add many says so.
    virtual void appendAll(const std::vector<std::string>& titles) {
        for (const auto& title : titles) append(title);
    }
    virtual void removeAll() = 0;
};

namespace rules {

// Entries added to a list with no selected entry leave the first one selected.
void addItemsWithTitles(PopUpList& list, const std::vector<std::string>& titles);
void addItemWithTitle(PopUpList& list, std::string_view title);
// The first entry whose title has exactly these bytes; with no such entry, none stays selected.
void selectItemWithTitle(PopUpList& list, std::string_view title);
std::optional<std::string> titleOfSelectedItem(const PopUpList& list);
std::vector<std::string> itemTitles(const PopUpList& list);

// What a backend calls when the user has closed the application's last open window: the delegate,
// if it is still there, decides, and YES ends the event loop.
void lastWindowClosed(Application& application);

// The keys that close, each a letter pressed with the platform's command key (⌘ on macOS, Ctrl with
// Qt): W the window that has the keyboard, Q every open window of the application. Each window goes
// as its close button closes it, so that a key ends the application exactly when the close button
// would: closing the last window asks the delegate.
enum class CloseKey : char { Window = 'w', Application = 'q' };
inline constexpr CloseKey kCloseKeys[] = {CloseKey::Window, CloseKey::Application};

// The application's open windows as a backend sees them when a close key is pressed.
class OpenWindows {
public:
    virtual ~OpenWindows() = default;
    virtual std::size_t count() const = 0;
    // The one that has the keyboard, if one has it.
    virtual std::optional<std::size_t> keyIndex() const = 0;
    // What the window's close button does; the indices stay those of the moment the key was pressed.
    virtual void performClose(std::size_t index) = 0;
};

void closeKeyPressed(CloseKey key, OpenWindows& windows);

// How a one-line label draws its text. A label has one font at one size, as a Mac draws its bold
// system font: a line too wide for it is cut, never drawn smaller. What a backend measures: whether
// a line, in the label's font, fits the label's width.
class LabelWidth {
public:
    virtual ~LabelWidth() = default;
    virtual bool fits(std::string_view line) const = 0;
};

struct LabelLine {
    std::string line;   // the text's one-line form, whole: what the tooltip shows when it is cut
    std::string drawn;  // what the label draws: the line, or the most of its first characters that
                        // fit with "…" after them, and "…"
    bool cut() const { return drawn != line; }
};

// The one-line form of `text` (text::oneLineForDisplay: breaks as one sign, no direction control,
// at most kDrawnCharacters characters of at most kDrawnCodePoints code points each), cut at the
// label's width. The text itself, which the label keeps and assistive technologies read, is not
// changed.
LabelLine labelLine(std::string_view text, const LabelWidth& width);

}  // namespace rules

}  // namespace toolkit
