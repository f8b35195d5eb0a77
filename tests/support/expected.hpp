// What the window must say and which disk utility runs the actions must ask for, written once
// for every suite that checks them, independently of the product's own constants.
#pragma once

#include "tests/support/fake_runner.hpp"

#include <string>

inline const std::string kCaption = "Choisis un disque :";
inline const std::string kPlaceholder = "(aucun disque amovible)";
inline const std::string kMarker = " ⏏ (déconnecté)";
inline const std::string kRefused = "Ce disque est déjà déconnecté.";
inline const std::string kNotFound = "⚠️ Disque introuvable.";
inline const std::string kNothing = "Rien à reconnecter.";
inline const std::string kCorrupt = "⚠️ Info corrompue.";
inline const std::string kWarning = "⚠️ ";

inline std::string disconnected(const std::string& name) {
    return "⏏ « " + name + " » déconnecté (reste branché)";
}
inline std::string notRemembered(const std::string& name) {
    return "⚠️ « " + name + " » déconnecté, mais non mémorisé.";
}
inline std::string reconnected(const std::string& name) {
    return "🔌 « " + name + " » reconnecté";
}

inline ChildProcess info(const std::string& name) {
    return {"/usr/sbin/diskutil", {"info", "/Volumes/" + name}};
}
inline ChildProcess unmount(const std::string& name) {
    return {"/usr/sbin/diskutil", {"unmount", "/Volumes/" + name}};
}
inline ChildProcess mount(const std::string& device) {
    return {"/usr/sbin/diskutil", {"mount", device}};
}
