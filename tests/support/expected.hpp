// What the window must say and which disk utility runs the actions must ask for, written once
// for every suite that checks them, independently of the product's own constants; where the two
// programs meet (the disk utility's path, the volumes' root), the shared contract.
#pragma once

#include "base/contract.hpp"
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
inline const std::string kOutOfMemory = "⚠️ Mémoire insuffisante.";

inline std::string disconnected(const std::string& name) {
    return "⏏ « " + name + " » déconnecté (reste branché)";
}
inline std::string notRemembered(const std::string& name) {
    return "⚠️ « " + name + " » déconnecté, mais non mémorisé.";
}
inline std::string reconnected(const std::string& name) {
    return "🔌 « " + name + " » reconnecté";
}

// What the command runner answers when a program cannot start: the reason first, so that it
// survives the window's cut, then the program.
inline std::string launchFailure(const std::string& path, const std::string& reason) {
    return "Lancement impossible (" + reason + ") : « " + path + " ».";
}

inline const std::string kDiskUtility{macos::kDiskUtility};
using macos::mountPath;

inline ChildProcess info(const std::string& name) {
    return {kDiskUtility, {"info", mountPath(name)}};
}
inline ChildProcess unmount(const std::string& name) {
    return {kDiskUtility, {"unmount", mountPath(name)}};
}
inline ChildProcess mount(const std::string& device) {
    return {kDiskUtility, {"mount", device}};
}
