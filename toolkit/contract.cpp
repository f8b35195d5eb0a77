/*
 * Carries out the contract's rules over each backend's primitives, so PopUpButton and
 * NotificationCenter only forward to them. The pop-up rules read the selection before adding
 * entries and select entry 0 afterwards only if there was none before. Observers keeps observers
 * weakly, keyed by name. It asks the source to observe a name when the first observer of it
 * arrives and to ignore it when the last one leaves. Posted names queue without duplicates, and
 * one deferred deliver() serves everything posted before the loop runs it.
 */
#include "toolkit/contract.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace toolkit {

namespace rules {

namespace {
void selectFirstIfNone(PopUpList& list, bool hadSelection) {
    if (!hadSelection && list.count() > 0) list.select(0);
}
}  // namespace

void addItemsWithTitles(PopUpList& list, const std::vector<std::string>& titles) {
    // Read before appending, so a backend that selects a new entry by itself cannot make it look
    // as if a selection was already there.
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
    // First match wins: with titles "A", "A", selecting "A" selects index 0; an empty list or no
    // match clears the selection.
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
    // A missing delegate means nothing happens and the application keeps running.
    const std::shared_ptr<ApplicationDelegate> delegate = application.delegate();
    if (delegate && delegate->applicationShouldTerminateAfterLastWindowClosed(application))
        application.terminate();
}

void closeKeyPressed(CloseKey key, OpenWindows& windows) {
    // With no window holding the keyboard, the window key closes nothing.
    if (key == CloseKey::Window) {
        if (const std::optional<std::size_t> index = windows.keyIndex()) windows.performClose(*index);
        return;
    }
    // Count is read once, and indices stay those of the moment the key was pressed.
    const std::size_t count = windows.count();
    for (std::size_t i = 0; i < count; ++i) windows.performClose(i);
}

Observers::Observers(std::unique_ptr<NotificationSource> source) : source_(std::move(source)) {}

Observers::~Observers() = default;

bool Observers::observed(std::string_view name) const {
    return std::any_of(registrations_.begin(), registrations_.end(),
                       [name](const Registration& registration) { return registration.name == name; });
}

void Observers::add(const std::shared_ptr<Object>& observer, Selector selector, std::string_view name) {
    if (!observer || selector == nullptr) return;
    // Dropping expired registrations first means a name whose old observers are all gone gets
    // ignore and then observe again, keeping the source's calls paired.
    forgetGone();
    const bool first = !observed(name);
    // The raw address lets remove match an observer whose weak pointer has already expired.
    registrations_.push_back({observer, observer.get(), selector, std::string(name)});
    if (first && source_) source_->observe(name, *this);
}

void Observers::remove(const Object& observer) {
    std::vector<std::string> names;
    // Every registration of that observer goes, whatever its name or selector; ignoreUnobserved
    // skips names that others still observe.
    std::erase_if(registrations_, [&](const Registration& registration) {
        if (registration.address != &observer) return false;
        names.push_back(registration.name);
        return true;
    });
    ignoreUnobserved(names);
    forgetGone();
}

void Observers::post(std::string_view name) {
    if (!observed(name)) return;
    // Posting "X" twice before delivery queues it once.
    if (std::find(waiting_.begin(), waiting_.end(), name) == waiting_.end()) waiting_.emplace_back(name);
    // One delivery for everything that comes before the loop gets round to it.
    if (deliveryAsked_ || !source_) return;
    deliveryAsked_ = true;
    source_->deliverLater(*this);
}

void Observers::deliver() {
    // Reset first, and waiting_ swapped out, so a post made by an observer during these calls asks
    // for another delivery instead of being lost.
    deliveryAsked_ = false;
    const std::vector<std::string> waiting = std::exchange(waiting_, {});
    struct Due {
        std::shared_ptr<Object> observer;  // held for the length of the calls
        Selector selector;
    };
    std::vector<Due> due;
    // Registration order; an observer with the same selector on waiting "A" and "B" is called
    // once.
    for (const Registration& registration : registrations_) {
        if (std::find(waiting.begin(), waiting.end(), registration.name) == waiting.end()) continue;
        std::shared_ptr<Object> observer = registration.observer.lock();
        if (!observer) continue;
        const bool already = std::any_of(due.begin(), due.end(), [&](const Due& d) {
            return d.observer == observer && d.selector == registration.selector;
        });
        if (!already) due.push_back({std::move(observer), registration.selector});
    }
    for (const Due& d : due) {
        // An observer removed by an earlier one's operation gets nothing more.
        const bool registered = std::any_of(
            registrations_.begin(), registrations_.end(),
            [&](const Registration& r) { return r.address == d.observer.get() && r.selector == d.selector; });
        if (registered) (d.observer.get()->*d.selector)();
    }
    // Drops observers that went away during the calls.
    forgetGone();
}

void Observers::forgetGone() {
    std::vector<std::string> names;
    std::erase_if(registrations_, [&](const Registration& registration) {
        if (!registration.observer.expired()) return false;
        names.push_back(registration.name);
        return true;
    });
    ignoreUnobserved(names);
}

void Observers::ignoreUnobserved(const std::vector<std::string>& names) {
    std::vector<std::string> ignored;
    for (const std::string& name : names) {
        // A name can repeat when an observer had several registrations for it; ignore goes out
        // once per name, and its waiting notification is dropped.
        if (observed(name) || std::find(ignored.begin(), ignored.end(), name) != ignored.end()) continue;
        ignored.push_back(name);
        std::erase(waiting_, name);
        if (source_) source_->ignore(name);
    }
}

}  // namespace rules

// The notification center is the same on every backend: the contract's observers over the source
// that the backend gives it when it makes it.

void NotificationCenter::addObserver(const std::shared_ptr<Object>& observer, Selector selector,
                                     std::string_view name) {
    observers_->add(observer, selector, name);
}

void NotificationCenter::removeObserver(const Object& observer) {
    observers_->remove(observer);
}

// PopUpButton is the same on every backend: its rules over the backend's list.

void PopUpButton::removeAllItems() {
    // Without a list every call does nothing, and the getters return nothing or an empty vector.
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
