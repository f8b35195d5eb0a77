#include "diskutil/command.hpp"

#include "base/contract.hpp"
#include "text/text.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>

namespace diskutil {

namespace {

// Reads a hexadecimal or decimal number that fills `field` entirely.
template <typename Number>
std::optional<Number> number(std::string_view field, int base) {
    Number value{};
    const auto* const end = field.data() + field.size();
    const auto [stop, error] = std::from_chars(field.data(), end, value, base);
    if (field.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// The next blank-separated field of `line`, consumed.
std::string_view nextField(std::string_view& line) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    const auto stop = line.find(' ');
    const std::string_view field = line.substr(0, stop);
    line.remove_prefix(stop == std::string_view::npos ? line.size() : stop);
    return field;
}

}  // namespace

std::optional<Command> parseCommand(std::span<const std::string_view> arguments) {
    if (arguments.size() == 1 && (arguments[0] == "help" || arguments[0] == "-h" || arguments[0] == "--help"))
        return Command{Verb::help, {}};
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
    if (!path.starts_with(macos::kVolumesRoot) || !path.substr(macos::kVolumesRoot.size()).starts_with('/'))
        return std::nullopt;
    const std::string_view name = path.substr(macos::kVolumesRoot.size() + 1);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
        return std::nullopt;
    return std::string(path);
}

bool kernelListsFilesystem(std::string_view procFilesystems, std::string_view type) {
    if (type.empty()) return false;
    for (const std::string_view line : text::split(procFilesystems, '\n')) {
        // "nodev\ttmpfs" or "\text4": the name is the last tab-separated field.
        const auto tab = line.rfind('\t');
        if (line.substr(tab == std::string_view::npos ? 0 : tab + 1) == type) return true;
    }
    return false;
}

std::optional<MappedFile> mappedFile(std::string_view line) {
    // address perms offset major:minor inode [path]
    nextField(line);
    nextField(line);
    nextField(line);
    const std::string_view device = nextField(line);
    const std::string_view inodeField = nextField(line);
    const auto colon = device.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto major = number<unsigned>(device.substr(0, colon), 16);
    const auto minor = number<unsigned>(device.substr(colon + 1), 16);
    const auto inode = number<unsigned long long>(inodeField, 10);
    if (!major || !minor || !inode || *inode == 0) return std::nullopt;
    return MappedFile{*major, *minor, *inode};
}

int propagationGroup(std::string_view optionalFields, std::string_view tag) {
    for (std::string_view field = nextField(optionalFields); !field.empty();
         field = nextField(optionalFields)) {
        if (!field.starts_with(tag)) continue;
        return number<int>(field.substr(tag.size()), 10).value_or(0);
    }
    return 0;
}

bool isAtOrUnder(std::string_view target, std::string_view mountPoint) {
    mountPoint = withoutTrailingSlashes(mountPoint);
    if (!target.starts_with(mountPoint)) return false;
    return target.size() == mountPoint.size() || mountPoint == "/" || target[mountPoint.size()] == '/';
}

bool isReusableDirectory(uid_t owner, mode_t mode) {
    return owner == 0 && (mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::optional<std::string> ueventDevName(std::string_view uevent) {
    constexpr std::string_view kKey = "DEVNAME=";
    for (const std::string_view line : text::split(uevent, '\n')) {
        if (!line.starts_with(kKey)) continue;
        const std::string_view name = line.substr(kKey.size());
        for (std::size_t start = 0; start <= name.size();) {
            const auto slash = std::min(name.find('/', start), name.size());
            const std::string_view part = name.substr(start, slash - start);
            if (part.empty() || part == "." || part == "..") return std::nullopt;
            start = slash + 1;
        }
        return std::string(name);
    }
    return std::nullopt;
}

}  // namespace diskutil
