// The disk utility's command line: its verbs and their operand, as the user gives them. Pure:
// tested without root.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace diskutil {

enum class Verb { info, unmount, mount, help };

struct Command {
    Verb verb = Verb::help;
    std::string operand;  // the mount path or the device; empty for help
};

// `arguments` excludes the program name. Accepts "info", "unmount" or "mount" with exactly one
// non-empty operand, or "help", "-h", "--help" alone; anything else gives nothing.
std::optional<Command> parseCommand(std::span<const std::string_view> arguments);

// `path` with its trailing slashes dropped ("/" stays "/").
std::string_view withoutTrailingSlashes(std::string_view path);

// "/Volumes/<name>" when `path` (trailing slashes aside) names an entry directly under the volumes'
// root (macos::kVolumesRoot) by its plain spelling: no "." or ".." component, no doubled slash,
// nothing deeper. Symbolic links are the caller's to refuse, on the real file system.
std::optional<std::string> directVolumePath(std::string_view path);

}  // namespace diskutil
