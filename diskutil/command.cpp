/*
 * Turns the command-line words into a verb and its operand, and checks that a path names an entry
 * directly under the volumes' root.
 */
#include "diskutil/command.hpp"

#include "base/contract.hpp"

namespace diskutil {

std::optional<Command> parseCommand(std::span<const std::string_view> arguments) {
    if (arguments.size() == 1 && (arguments[0] == "help" || arguments[0] == "-h" || arguments[0] == "--help"))
        return Command{Verb::help, {}};
    // An empty operand is refused here, so each verb below gets a non-empty one.
    if (arguments.size() != 2 || arguments[1].empty()) return std::nullopt;
    const std::string operand(arguments[1]);
    if (arguments[0] == "info") return Command{Verb::info, operand};
    if (arguments[0] == "unmount") return Command{Verb::unmount, operand};
    if (arguments[0] == "mount") return Command{Verb::mount, operand};
    return std::nullopt;
}

std::string_view withoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

std::optional<std::string> directVolumePath(std::string_view path) {
    path = withoutTrailingSlashes(path);
    // The root must be followed by '/', so "/VolumesX/a" is refused.
    if (!path.starts_with(macos::kVolumesRoot) || !path.substr(macos::kVolumesRoot.size()).starts_with('/'))
        return std::nullopt;
    const std::string_view name = path.substr(macos::kVolumesRoot.size() + 1);
    // A slash left in the name means a deeper path or a doubled slash: "/Volumes//a" gives "/a".
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
        return std::nullopt;
    return std::string(path);
}

}  // namespace diskutil
