// What the actions say and which disk utility runs they ask for, written once for every suite that
// checks them.
#pragma once

#include "tests/support/fake_runner.hpp"

#include <string>

inline const std::string kRefused = "Ce disque est d\u00E9j\u00E0 d\u00E9connect\u00E9.";
inline const std::string kNotFound = "\u26A0\uFE0F Disque introuvable.";
inline const std::string kNothing = "Rien \u00E0 reconnecter.";
inline const std::string kCorrupt = "\u26A0\uFE0F Info corrompue.";
inline const std::string kWarning = "\u26A0\uFE0F ";

inline std::string disconnected(const std::string& name) {
    return "\u23CF \u00AB " + name + " \u00BB d\u00E9connect\u00E9 (reste branch\u00E9)";
}
inline std::string notRemembered(const std::string& name) {
    return "\u26A0\uFE0F \u00AB " + name + " \u00BB d\u00E9connect\u00E9, mais non m\u00E9moris\u00E9.";
}
inline std::string reconnected(const std::string& name) {
    return "\U0001F50C \u00AB " + name + " \u00BB reconnect\u00E9";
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
