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

namespace contract {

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

}  // namespace contract

}  // namespace toolkit
