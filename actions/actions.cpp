#include "actions/actions.hpp"

#include "actions/diskutil_output.hpp"
#include "actions/memo.hpp"
#include "actions/texts.hpp"
#include "base/contract.hpp"
#include "text/text.hpp"

#include <algorithm>
#include <new>
#include <string_view>
#include <utility>

std::string FICHIER;

namespace {

const std::string kDiskUtility{macos::kDiskUtility};

// The listing script spells the volumes' root in its own text, which stays as it is: it must be
// the contract's.
constexpr bool listsVolumesRoot(std::string_view script) {
    constexpr std::string_view loop = "for v in ";
    const std::size_t at = script.find(loop);
    if (at == std::string_view::npos) return false;
    const std::string_view pattern = script.substr(at + loop.size());
    return pattern.starts_with(macos::kVolumesRoot) &&
           pattern.substr(macos::kVolumesRoot.size()).starts_with("/*;");
}
static_assert(listsVolumesRoot(kVolumesScript));

// Every outcome of an action is one text on the status label, shown once it is known.
void tell(const Actions& actions, std::string_view message) {
    if (const auto status = actions.label()) status->setStringValue(message);
}

std::string failureText(std::string_view output) {
    return ::failureText(output, texts::kFailurePrefix, texts::kNoReason);
}

// Runs an action's work for a toolkit callback, out of which nothing may be thrown: what is
// thrown (above all an allocation that fails, on a huge output) ends in a failure text instead
// of ending the program. When even that text cannot be shown, the label keeps what it had.
template <class Work>
void guarded(const Actions& actions, Work work) noexcept {
    const std::string* failure = nullptr;
    try {
        work();
        return;
    } catch (const std::bad_alloc&) {
        failure = &texts::kOutOfMemory;
    } catch (...) {
        failure = &texts::kFailure;
    }
    try {
        tell(actions, *failure);
    } catch (...) {
    }
}

}  // namespace

Actions::Actions(Runner runner) : runner_(runner ? std::move(runner) : Runner(shell)) {}

std::shared_ptr<toolkit::PopUpButton> Actions::popup() const {
    return popup_;
}

void Actions::setPopup(std::shared_ptr<toolkit::PopUpButton> popup) {
    popup_ = std::move(popup);
}

std::shared_ptr<toolkit::TextField> Actions::label() const {
    return label_;
}

void Actions::setLabel(std::shared_ptr<toolkit::TextField> label) {
    label_ = std::move(label);
}

std::optional<std::string> Actions::deconnecte() const {
    return deconnecte_;
}

void Actions::setDeconnecte(std::optional<std::string> name) {
    deconnecte_ = std::move(name);
}

std::vector<std::string> Actions::volumes() {
    // The status tells nothing useful: a failed start or a complaint of basename is read as a listing.
    const CommandResult result = runner_("/bin/bash", {"-c", std::string(kVolumesScript)});
    std::vector<std::string> names;
    for (const std::string_view piece : text::split(result.output, '\n')) names.emplace_back(piece);
    return names;
}

void Actions::rafraichir() {
    guarded(*this, [this] { refill(); });
}

void Actions::deconnecter() {
    guarded(*this, [this] { disconnect(); });
}

void Actions::reconnecter() {
    guarded(*this, [this] { reconnect(); });
}

void Actions::suivre() {
    guarded(*this, [this] { follow(); });
}

void Actions::refill() {
    // Asked for once: without a picker there is nothing to fill, so the script is not even run.
    const auto picker = popup();
    if (!picker) return;
    picker->removeAllItems();
    const std::vector<std::string> names = volumes();
    if (names.empty()) {
        picker->addItemWithTitle(texts::kNoVolume);
    } else {
        picker->addItemsWithTitles(names);
    }
    const std::optional<std::string> name = deconnecte();
    if (!name) return;  // the picker's own rule selects the first entry
    std::string marked = *name;
    marked += texts::kDisconnectedMarker;
    picker->addItemWithTitle(marked);
    picker->selectItemWithTitle(marked);
}

void Actions::follow() {
    const auto picker = popup();
    if (!picker) return;
    const std::optional<std::string> chosen = picker->titleOfSelectedItem();
    rafraichir();
    // A volume that came or went elsewhere does not move the user's choice; one that went takes it
    // along, and the refill's own rule chooses.
    if (!chosen) return;
    const std::vector<std::string> titles = picker->itemTitles();
    if (std::find(titles.begin(), titles.end(), *chosen) != titles.end())
        picker->selectItemWithTitle(*chosen);
}

void Actions::disconnect() {
    const auto picker = popup();
    if (!picker) return;
    const std::optional<std::string> selected = picker->titleOfSelectedItem();
    if (!selected || selected->empty()) return;
    const std::string& name = *selected;

    if (text::containsCanonically(name, texts::kDisconnectedWord)) {
        tell(*this, texts::kAlreadyDisconnected);
        return;
    }

    const std::string mountPath = macos::mountPath(name);
    // Only the output counts: a volume that is not there simply has no device line.
    const std::string device = deviceNode(runner_(kDiskUtility, {"info", mountPath}).output);
    if (device.empty()) {
        tell(*this, texts::kDiskNotFound);
        return;
    }

    const CommandResult unmount = runner_(kDiskUtility, {"unmount", mountPath});
    if (unmount.status != 0) {
        tell(*this, failureText(unmount.output));
        return;
    }

    // Remembered only if the memo's reading rule gives this very device node and name back: some
    // names cannot survive it (a leading combining mark joins the separator, a "|" at either end
    // makes an empty piece), and a volume the reconnect cannot find must not be reported as
    // remembered. Such a memo is not written at all.
    const std::string content = device + "|" + name;
    const bool remembered = memo::parse(content) == std::pair{device, name} && memo::write(FICHIER, content);
    // An older memo left in place would have "Reconnecter" mount some other volume than this one.
    if (!remembered) memo::remove(FICHIER);
    setDeconnecte(name);
    tell(*this, remembered ? texts::disconnected(name) : texts::disconnectedNotRemembered(name));
    rafraichir();
}

void Actions::reconnect() {
    const std::optional<memo::Snapshot> found = memo::snapshot(FICHIER);
    if (!found) {
        tell(*this, texts::kNothingToReconnect);
        return;
    }
    const auto remembered = memo::parse(found->content);
    if (!remembered) {
        tell(*this, texts::kCorruptMemo);
        return;
    }
    const auto& [device, name] = *remembered;

    const CommandResult mount = runner_(kDiskUtility, {"mount", device});
    if (mount.status != 0) {
        tell(*this, failureText(mount.output));  // the memo stays: another press tries again
        return;
    }

    // Only the memo that was read goes: one that another window wrote during the mount stays for
    // its own reconnect. A memo that cannot be removed only means the next press mounts again.
    memo::removeIfUnchanged(FICHIER, *found);
    setDeconnecte(std::nullopt);
    tell(*this, texts::reconnected(name));
    rafraichir();
}
