// Every sentence the window shows, written as the French it is, so that it can be proof-read here
// on one screen. The code points that cannot be seen, or that look like others, are named.
#pragma once

#include <string>
#include <string_view>

namespace texts {

// U+FE0F asks for the emoji form of the sign before it. Invisible: named.
inline constexpr std::string_view kEmojiForm = "\uFE0F";
// U+23CF, the eject sign. It carries no U+FE0F wherever the window writes it.
inline constexpr std::string_view kEject = "\u23CF";
// U+26A0 and U+FE0F: the warning sign in its emoji form, one character.
inline const std::string kWarning = std::string("\u26A0").append(kEmojiForm);

// The window and its controls.
inline constexpr std::string_view kTitle = "Déconnexion de disque";
inline constexpr std::string_view kCaption = "Choisis un disque :";
inline const std::string kDisconnectButton = std::string(kEject) + " Déconnecter";
inline constexpr std::string_view kReconnectButton = "🔌 Reconnecter";

// The picker.
inline constexpr std::string_view kNoVolume = "(aucun disque amovible)";
// What marks a disconnected volume's entry, and the word by which the disconnect recognises it.
inline constexpr std::string_view kDisconnectedWord = "(déconnecté)";
inline const std::string kDisconnectedMarker =
    " " + std::string(kEject) + " " + std::string(kDisconnectedWord);

// The outcomes of the two actions.
inline constexpr std::string_view kAlreadyDisconnected = "Ce disque est déjà déconnecté.";
inline const std::string kDiskNotFound = kWarning + " Disque introuvable.";
inline constexpr std::string_view kNothingToReconnect = "Rien à reconnecter.";
inline const std::string kCorruptMemo = kWarning + " Info corrompue.";
// A failed run of the disk utility: the sign, then its failure line, or this when it said nothing.
// An action that fails in some other way says the same without a line.
inline const std::string kFailurePrefix = kWarning + " ";
inline constexpr std::string_view kNoReason = "erreur";
inline const std::string kFailure = kFailurePrefix + std::string(kNoReason);
// An action that ran out of memory (a huge output of the disk utility or of the listing).
inline const std::string kOutOfMemory = kWarning + " Mémoire insuffisante.";

inline std::string disconnected(std::string_view name) {
    return std::string(kEject) + " « " + std::string(name) + " » déconnecté (reste branché)";
}
inline std::string disconnectedNotRemembered(std::string_view name) {
    return kWarning + " « " + std::string(name) + " » déconnecté, mais non mémorisé.";
}
inline std::string reconnected(std::string_view name) {
    return "🔌 « " + std::string(name) + " » reconnecté";
}

}  // namespace texts
