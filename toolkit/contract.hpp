// The toolkit's contract, decided once: the rules that toolkit.hpp promises, written over the few
// primitives that each backend provides. A backend translates these primitives to its toolkit and
// calls the rules; it decides nothing itself, so every backend (and a test double) behaves alike.
#pragma once

#include "toolkit/toolkit.hpp"

#include <cstddef>
#include <memory>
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

// What a backend hears of the system for the workspace's notification center, and its way back to
// the observers from its event loop.
class NotificationSource {
public:
    virtual ~NotificationSource() = default;
    // The first observer of that name has come: from now on each notification of that name that the
    // system gives reaches observers.post, on the event loop's thread. A name that the system never
    // gives needs nothing.
    virtual void observe(std::string_view name, rules::Observers& observers) = 0;
    // The last observer of that name has gone: the system's notifications of that name may stop.
    virtual void ignore(std::string_view name) = 0;
    // observers.deliver() once, from the event loop, after the events that it already holds.
    virtual void deliverLater(rules::Observers& observers) = 0;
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

// A notification center's observers, and the notifications that wait for the event loop to get
// round to them: what addObserver and removeObserver change, and what the system's notifications
// come to, the same on every backend.
class Observers {
public:
    explicit Observers(std::unique_ptr<NotificationSource> source);
    ~Observers();
    Observers(const Observers&) = delete;
    Observers& operator=(const Observers&) = delete;

    void add(const std::shared_ptr<Object>& observer, Selector selector, std::string_view name);
    void remove(const Object& observer);
    // The system gave a notification of that name (the backend calls it, on the loop's thread). It
    // waits for the loop's next turn with the others that come meanwhile; one that nobody observes
    // is dropped.
    void post(std::string_view name);
    // The loop's turn: each observer that is still there and observes a waiting notification gets its
    // selector, once however many of them it observes, in the order in which the observers came.
    void deliver();

private:
    struct Registration {
        std::weak_ptr<Object> observer;
        const Object* address;  // compared only, never followed
        Selector selector;
        std::string name;
    };
    bool observed(std::string_view name) const;
    // Forgets the registrations whose observer has gone; a name left without one is ignored.
    void forgetGone();
    void ignoreUnobserved(const std::vector<std::string>& names);

    std::unique_ptr<NotificationSource> source_;
    std::vector<Registration> registrations_;
    std::vector<std::string> waiting_;
    bool deliveryAsked_ = false;
};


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
