#include "toolkit/contract.hpp"

#include <memory>

namespace toolkit {

namespace rules {

namespace {
void selectFirstIfNone(PopUpList& list, bool hadSelection) {
    if (!hadSelection && list.count() > 0) list.select(0);
}
}  // namespace

void addItemsWithTitles(PopUpList& list, const std::vector<std::string>& titles) {
    const bool hadSelection = list.selectedIndex().has_value();
    list.appendAll(titles);
    selectFirstIfNone(list, hadSelection);
}

void addItemWithTitle(PopUpList& list, std::string_view title) {
    const bool hadSelection = list.selectedIndex().has_value();
    list.append(title);
    selectFirstIfNone(list, hadSelection);
}

void selectItemWithTitle(PopUpList& list, std::string_view title) {
    // Bytes, not a toolkit's comparison: no case folding, no normalisation, no two texts taken
    // for one.
    const std::size_t count = list.count();
    for (std::size_t i = 0; i < count; ++i) {
        if (list.titleAt(i) == title) {
            list.select(i);
            return;
        }
    }
    list.select(std::nullopt);
}

std::optional<std::string> titleOfSelectedItem(const PopUpList& list) {
    const std::optional<std::size_t> selected = list.selectedIndex();
    if (!selected) return std::nullopt;
    return list.titleAt(*selected);
}

std::vector<std::string> itemTitles(const PopUpList& list) {
    std::vector<std::string> titles;
    const std::size_t count = list.count();
    titles.reserve(count);
    for (std::size_t i = 0; i < count; ++i) titles.push_back(list.titleAt(i));
    return titles;
}

void lastWindowClosed(Application& application) {
    const std::shared_ptr<ApplicationDelegate> delegate = application.delegate();
    if (delegate && delegate->applicationShouldTerminateAfterLastWindowClosed(application))
        application.terminate();
}

void closeKeyPressed(CloseKey key, OpenWindows& windows) {
    if (key == CloseKey::Window) {
        if (const std::optional<std::size_t> index = windows.keyIndex()) windows.performClose(*index);
        return;
    }
    const std::size_t count = windows.count();
    for (std::size_t i = 0; i < count; ++i) windows.performClose(i);
}

}  // namespace rules

// PopUpButton is the same on every backend: its rules over the backend's list.

void PopUpButton::removeAllItems() {
    if (PopUpList* list = this->list()) list->removeAll();
}

void PopUpButton::addItemsWithTitles(const std::vector<std::string>& titles) {
    if (PopUpList* list = this->list()) rules::addItemsWithTitles(*list, titles);
}

void PopUpButton::addItemWithTitle(std::string_view title) {
    if (PopUpList* list = this->list()) rules::addItemWithTitle(*list, title);
}

void PopUpButton::selectItemWithTitle(std::string_view title) {
    if (PopUpList* list = this->list()) rules::selectItemWithTitle(*list, title);
}

std::optional<std::string> PopUpButton::titleOfSelectedItem() const {
    const PopUpList* list = this->list();
    return list != nullptr ? rules::titleOfSelectedItem(*list) : std::nullopt;
}

std::vector<std::string> PopUpButton::itemTitles() const {
    const PopUpList* list = this->list();
    return list != nullptr ? rules::itemTitles(*list) : std::vector<std::string>();
}

}  // namespace toolkit
