#include "diskutil/verbs.hpp"

#include "diskutil/printable.hpp"
#include "diskutil/texts.hpp"

#include <cstdio>

namespace diskutil {

void say(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int fail(std::string_view line) {
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    return 1;
}

std::optional<std::vector<MountEntry>> mountTableOrSay() {
    auto table = readMountTable();
    if (!table) fail(texts::kNoMountTable);
    return table;
}

std::optional<DiskVolume> diskVolumeAt(const std::vector<MountEntry>& table, const std::string& path,
                                       std::string& why) {
    const MountEntry* entry = mountAt(table, path);
    if (!entry) {
        why = texts::notAMountPoint(path);
        return std::nullopt;
    }
    // Only a mount of a block device can be mounted again from its device node.
    auto device = deviceOfMount(*entry);
    if (!device) {
        why = texts::notADiskVolume(path);
        return std::nullopt;
    }
    if (device->node.find_first_of(" \t\n") != std::string::npos || printable(device->node) != device->node) {
        why = texts::unusableDeviceName(device->node);
        return std::nullopt;
    }
    return DiskVolume{entry, std::move(*device)};
}

}  // namespace diskutil
