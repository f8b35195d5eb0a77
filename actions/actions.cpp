#include "actions/actions.hpp"

#include "text/text.hpp"

#include <string_view>
#include <utility>

std::string FICHIER;

namespace {

// Lists /Volumes less the boot volume and the system's own entries. nullglob: an empty /Volumes
// lists nothing, instead of the unexpanded pattern "/Volumes/*" as a volume named "*".
constexpr std::string_view kVolumesScript =
    "shopt -s nullglob; for v in /Volumes/*; do n=$(basename \"$v\"); "
    "case \"$n\" in Macintosh*|com.apple*) ;; *) echo \"$n\";; esac; done";

constexpr std::string_view kNoVolume = "(aucun disque amovible)";
constexpr std::string_view kDisconnectedMarker = " \u23CF (d\u00E9connect\u00E9)";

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
    // Without a picker there is nothing to fill, so the script is not even run.
    if (const auto picker = popup()) {
        picker->removeAllItems();
    } else {
        return;
    }
    const std::vector<std::string> names = volumes();
    if (const auto picker = popup()) {
        if (names.empty()) {
            picker->addItemWithTitle(kNoVolume);
        } else {
            picker->addItemsWithTitles(names);
        }
    }
    const std::optional<std::string> name = deconnecte();
    if (!name) return;  // the picker's own rule selects the first entry
    std::string marked = *name;
    marked += kDisconnectedMarker;
    if (const auto picker = popup()) picker->addItemWithTitle(marked);
    if (const auto picker = popup()) picker->selectItemWithTitle(marked);
}

void Actions::deconnecter() {}

void Actions::reconnecter() {}
