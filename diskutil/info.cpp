#include "diskutil/command.hpp"
#include "diskutil/printable.hpp"
#include "diskutil/texts.hpp"
#include "diskutil/verbs.hpp"

#include <sys/statvfs.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

namespace diskutil {

namespace {

namespace fact = texts::fact;

std::string decimalSize(std::uint64_t bytes) {
    static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};
    const std::string exact = std::to_string(bytes) + " " + std::string(fact::kBytes);
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1000.0 && unit + 1 < std::size(kUnits)) {
        value /= 1000.0;
        ++unit;
    }
    if (unit == 0) return exact;
    char rounded[64];
    std::snprintf(rounded, sizeof rounded, "%.1f %s", value, kUnits[unit]);
    return std::string(rounded) + " (" + exact + ")";
}

// One fact of "info", in the layout of the macOS tool: field name and value in two columns.
void sayFact(std::string_view name, std::string_view value) {
    std::string line = "   ";
    line += name;
    line += ':';
    line.append(name.size() + 1 < 27 ? 27 - name.size() - 1 : 1, ' ');
    line += value;
    say(line);
}

}  // namespace

int info(std::string_view argument) {
    const std::string path(withoutTrailingSlashes(argument));
    const auto table = mountTableOrSay();
    if (!table) return 1;
    std::string why;
    const auto volume = diskVolumeAt(*table, path, why);
    if (!volume) return fail(why);
    const MountEntry* entry = volume->entry;
    const std::string& node = volume->device.node;

    // Without root the device does not open: nothing is probed, and info says less.
    const Descriptor device(openNode(volume->device));
    const ProbeResult probed = device.get() >= 0 ? probeDevice(device.get()) : ProbeResult{};
    const bool found = probed.outcome == ProbeResult::Outcome::found;

    // The device node comes before any line that carries text from the disk or the mount table.
    sayFact(fact::kDeviceIdentifier, node.substr(node.rfind('/') + 1));
    sayFact(fact::kDeviceNode, node);
    if (found)
        sayFact(fact::kVolumeName,
                probed.probe.label.empty() ? std::string(texts::kUntitled) : printable(probed.probe.label));
    sayFact(fact::kMounted, fact::kYes);
    sayFact(fact::kMountPoint, printable(entry->target));
    sayFact(fact::kFileSystem, printable(entry->fstype));
    if (found && !probed.probe.uuid.empty()) sayFact(fact::kVolumeUuid, printable(probed.probe.uuid));
    if (probed.size > 0) sayFact(fact::kDiskSize, decimalSize(probed.size));
    struct statvfs space {};
    if (::statvfs(path.c_str(), &space) == 0) {
        sayFact(fact::kTotalSpace, decimalSize(std::uint64_t{space.f_blocks} * space.f_frsize));
        sayFact(fact::kFreeSpace, decimalSize(std::uint64_t{space.f_bavail} * space.f_frsize));
        sayFact(fact::kReadOnly, (space.f_flag & ST_RDONLY) != 0 ? fact::kYes : fact::kNo);
    }
    return 0;
}

}  // namespace diskutil
