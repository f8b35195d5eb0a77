#include "diskutil/command.hpp"
#include "diskutil/printable.hpp"
#include "diskutil/texts.hpp"
#include "diskutil/verbs.hpp"

#include <sys/statvfs.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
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

int info(Engine* engine, std::string_view argument) {
    const std::string shown(withoutTrailingSlashes(argument));
    // A volume's path under /Volumes is looked up where /Volumes leads; any other path as it is.
    std::string path = shown;
    if (const auto volume = directVolumePath(shown)) {
        if (const auto root = volumesRoot())
            path = root->pathOf(volume->substr(macos::kVolumesRoot.size() + 1));
    }
    const auto table = readMountTable();
    if (!table) return fail(texts::kNoMountTable);
    const auto volume = diskVolumeAt(*table, path, shown);
    if (!volume) return fail(volume.failure().line);
    const std::string& node = volume->device.node;

    // Without an engine (no root, no udisks) nothing is probed, and info says less.
    const std::optional<Probe> probed = engine ? std::optional(engine->probe(volume->device)) : std::nullopt;
    const Contents* found = probed && probed->contents && probed->contents->found == Contents::Found::one
                                ? &*probed->contents
                                : nullptr;

    // The device node comes before any line that carries text from the disk or the mount table.
    sayFact(fact::kDeviceIdentifier, node.substr(node.rfind('/') + 1));
    sayFact(fact::kDeviceNode, node);
    if (found)
        sayFact(fact::kVolumeName,
                found->label.empty() ? std::string(texts::kUntitled) : printable(found->label));
    sayFact(fact::kMounted, fact::kYes);
    sayFact(fact::kMountPoint, printable(shown));
    sayFact(fact::kFileSystem, printable(volume->entry.fstype));
    if (found && !found->uuid.empty()) sayFact(fact::kVolumeUuid, printable(found->uuid));
    if (probed && probed->size > 0) sayFact(fact::kDiskSize, decimalSize(probed->size));
    // The only question asked of the volume's own file system, within kAnswerWait: one that does
    // not answer (a stopped FUSE server) leaves out what only it can tell, and the unmount then
    // says why.
    if (const auto space = spaceOf(path)) {
        sayFact(fact::kTotalSpace, decimalSize(std::uint64_t{space->f_blocks} * space->f_frsize));
        sayFact(fact::kFreeSpace, decimalSize(std::uint64_t{space->f_bavail} * space->f_frsize));
        sayFact(fact::kReadOnly, (space->f_flag & ST_RDONLY) != 0 ? fact::kYes : fact::kNo);
    }
    return 0;
}

}  // namespace diskutil
