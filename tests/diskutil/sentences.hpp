// Every sentence of the disk utility (diskutil/texts.hpp), each made with typical outside text and
// with outside text as long as it may come: the one list the suites check the sentences by. A name
// that texts.hpp declares and this list lacks fails (sentences_test.cpp).
#pragma once

#include "diskutil/texts.hpp"
#include "tests/support/bytes.hpp"

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace sentences {

namespace texts = diskutil::texts;

// The outside text that sentences are made with.
struct Outside {
    std::string volume;   // a volume's name
    std::string path;     // a mount path, or any path given
    std::string node;     // a device node
    std::string other;    // another device node, a twin's
    std::string type;     // a file system's type
    std::string holder;   // a process's name, at most 15 bytes as the kernel keeps it
    std::string pid;      // its id
    std::string action;   // polkit's id of a right
    std::string message;  // udisks2's own words
    long id() const { return std::stol(pid); }
};

// What a user meets: a USB key, its first partition, a file manager that holds it.
inline const Outside kTypical{.volume = "Clé USB",
                              .path = "/Volumes/Clé USB",
                              .node = "/dev/sdb1",
                              .other = "/dev/sdc1",
                              .type = "ntfs",
                              .holder = "nautilus",
                              .pid = "4242",
                              .action = "org.freedesktop.udisks2.filesystem-mount-system",
                              .message = "Error mounting /dev/sdb1: wrong fs type"};

// As long as each may come; a process's name the kernel cuts to 15 bytes.
inline const Outside kLong{.volume = repeat("n", 200),
                           .path = "/Volumes/" + repeat("a", 200),
                           .node = "/dev/" + repeat("d", 200),
                           .other = "/dev/" + repeat("e", 200),
                           .type = repeat("t", 100),
                           .holder = "gnome-text-edit",
                           .pid = "4194304",
                           .action = "org.freedesktop.udisks2." + repeat("r", 200),
                           .message = repeat("m", 300)};

enum class Kind {
    line,      // a run's last line, which the window shows when the run failed
    detail,    // a line a terminal shows and the window never does (help's usage)
    fragment,  // a part of sentences: a field's name, a word, a wording, a detail line's form
};

using Field = std::string Outside::*;

struct Sentence {
    const char* name;  // as diskutil/texts.hpp declares it
    std::function<std::string(const Outside&)> make;
    Kind kind = Kind::line;
    // The outside text that the window's line holds: a process's name (short by nature), or what
    // stands last (udisks2's message, a success's path or device). Without one, the line is the
    // same for any outside text.
    Field inLine = nullptr;
    // Whether that text may run past the label even when typical (udisks2's own words, last): then
    // what comes before it must fit.
    bool cut = false;
    // The outside text that its earlier lines name, for a terminal or an administrator.
    std::vector<Field> details = {};
};

inline std::string said(std::string_view text) {
    return std::string(text);
}

inline const std::vector<Sentence>& all() {
    using O = Outside;
    using K = Kind;
    static const std::vector<Sentence> list = {
        // The facts of "info" and the name of a volume without a label.
        {.name = "kDeviceIdentifier",
         .make = [](const O&) { return said(texts::fact::kDeviceIdentifier); },
         .kind = K::fragment},
        {.name = "kDeviceNode",
         .make = [](const O&) { return said(texts::fact::kDeviceNode); },
         .kind = K::fragment},
        {.name = "kVolumeName",
         .make = [](const O&) { return said(texts::fact::kVolumeName); },
         .kind = K::fragment},
        {.name = "kMounted",
         .make = [](const O&) { return said(texts::fact::kMounted); },
         .kind = K::fragment},
        {.name = "kMountPoint",
         .make = [](const O&) { return said(texts::fact::kMountPoint); },
         .kind = K::fragment},
        {.name = "kFileSystem",
         .make = [](const O&) { return said(texts::fact::kFileSystem); },
         .kind = K::fragment},
        {.name = "kVolumeUuid",
         .make = [](const O&) { return said(texts::fact::kVolumeUuid); },
         .kind = K::fragment},
        {.name = "kDiskSize",
         .make = [](const O&) { return said(texts::fact::kDiskSize); },
         .kind = K::fragment},
        {.name = "kTotalSpace",
         .make = [](const O&) { return said(texts::fact::kTotalSpace); },
         .kind = K::fragment},
        {.name = "kFreeSpace",
         .make = [](const O&) { return said(texts::fact::kFreeSpace); },
         .kind = K::fragment},
        {.name = "kReadOnly",
         .make = [](const O&) { return said(texts::fact::kReadOnly); },
         .kind = K::fragment},
        {.name = "kYes", .make = [](const O&) { return said(texts::fact::kYes); }, .kind = K::fragment},
        {.name = "kNo", .make = [](const O&) { return said(texts::fact::kNo); }, .kind = K::fragment},
        {.name = "kBytes", .make = [](const O&) { return said(texts::fact::kBytes); }, .kind = K::fragment},
        {.name = "kUntitled", .make = [](const O&) { return said(texts::kUntitled); }, .kind = K::fragment},
        // The parts that sentences are made of.
        {.name = "kVolumes", .make = [](const O&) { return texts::kVolumes; }, .kind = K::fragment},
        {.name = "inQuotes",
         .make = [](const O& o) { return texts::inQuotes(o.volume); },
         .kind = K::fragment},
        {.name = "about",
         .make = [](const O& o) { return texts::about("Chemin", o.path); },
         .kind = K::fragment},
        {.name = "detailed",
         .make = [](const O& o) { return texts::detailed(texts::pathLine(o.path), "Fin."); },
         .kind = K::fragment},
        {.name = "reason", .make = [](const O&) { return texts::reason(EBUSY); }, .kind = K::fragment},
        {.name = "pathLine", .make = [](const O& o) { return texts::pathLine(o.path); }, .kind = K::fragment},
        {.name = "deviceLine",
         .make = [](const O& o) { return texts::deviceLine(o.node); },
         .kind = K::fragment},
        {.name = "typeLine", .make = [](const O& o) { return texts::typeLine(o.type); }, .kind = K::fragment},
        {.name = "process",
         .make = [](const O& o) { return texts::process(o.holder, o.id()); },
         .kind = K::fragment},
        // The command line.
        {.name = "kUsage", .make = [](const O&) { return said(texts::kUsage); }, .kind = K::detail},
        {.name = "kBadCommand", .make = [](const O&) { return texts::kBadCommand; }},
        {.name = "kNeedsRoot", .make = [](const O&) { return said(texts::kNeedsRoot); }},
        // Fixed refusals and failures.
        {.name = "kNoMountTable", .make = [](const O&) { return said(texts::kNoMountTable); }},
        {.name = "kUnexpected", .make = [](const O&) { return said(texts::kUnexpected); }},
        {.name = "kTooManyNames", .make = [](const O&) { return texts::kTooManyNames; }},
        {.name = "kBusyUnknown", .make = [](const O&) { return said(texts::kBusyUnknown); }},
        {.name = "kBusyNested", .make = [](const O&) { return said(texts::kBusyNested); }},
        {.name = "kBusyElsewhere", .make = [](const O&) { return said(texts::kBusyElsewhere); }},
        {.name = "kVolumesNotADirectory", .make = [](const O&) { return texts::kVolumesNotADirectory; }},
        {.name = "kVolumesLinkRefused", .make = [](const O&) { return texts::kVolumesLinkRefused; }},
        {.name = "kVolumesLocked", .make = [](const O&) { return texts::kVolumesLocked; }},
        // What names no volume.
        {.name = "notAMountPoint",
         .make = [](const O& o) { return texts::notAMountPoint(o.path); },
         .details = {&O::path}},
        {.name = "notADiskVolume",
         .make = [](const O& o) { return texts::notADiskVolume(o.path); },
         .details = {&O::path}},
        {.name = "unusableDeviceName",
         .make = [](const O& o) { return texts::unusableDeviceName(o.node); },
         .details = {&O::node}},
        {.name = "notUnderVolumes",
         .make = [](const O& o) { return texts::notUnderVolumes(o.path); },
         .details = {&O::path}},
        {.name = "volumeNotFound",
         .make = [](const O& o) { return texts::volumeNotFound(o.path); },
         .details = {&O::path}},
        {.name = "symbolicLink",
         .make = [](const O& o) { return texts::symbolicLink(o.path); },
         .details = {&O::path}},
        {.name = "cannotRead",
         .make = [](const O& o) { return texts::cannotRead(o.path, EACCES); },
         .details = {&O::path}},
        // Unmounting.
        {.name = "busy",
         .make = [](const O& o) { return texts::busy(o.holder, o.id(), false); },
         .inLine = &O::holder,
         .details = {&O::holder, &O::pid}},
        {.name = "busy",
         .make = [](const O& o) { return texts::busy(o.holder, o.id(), true); },
         .inLine = &O::holder,
         .details = {&O::holder, &O::pid}},
        {.name = "busyElsewhere",
         .make = [](const O& o) { return texts::busyElsewhere(o.holder, o.id()); },
         .inLine = &O::holder,
         .details = {&O::holder, &O::pid}},
        {.name = "busyMountedAt",
         .make = [](const O& o) { return texts::busyMountedAt(o.path); },
         .details = {&O::path}},
        {.name = "cannotKeepAttached",
         .make = [](const O& o) { return texts::cannotKeepAttached(o.node, EPERM); },
         .details = {&O::node}},
        {.name = "unmountFailed", .make = [](const O&) { return texts::unmountFailed(EBUSY); }},
        {.name = "mountAgainFailed", .make = [](const O&) { return texts::mountAgainFailed(EBUSY); }},
        {.name = "mountAgainFailed",
         .make = [](const O& o) { return texts::mountAgainFailed(texts::notAllowed(o.action)); },
         .details = {&O::action}},
        {.name = "kNotMountedAgain", .make = [](const O&) { return said(texts::kNotMountedAgain); }},
        {.name = "notAnswering",
         .make = [](const O& o) { return texts::notAnswering(o.path); },
         .details = {&O::path}},
        {.name = "unmountUnfinished",
         .make = [](const O& o) { return texts::unmountUnfinished(o.path); },
         .details = {&O::path}},
        {.name = "unmounted",
         .make = [](const O& o) { return texts::unmounted(o.volume, o.node); },
         .inLine = &O::node,
         .details = {&O::volume}},
        // Mounting.
        {.name = "deviceNotFound",
         .make = [](const O& o) { return texts::deviceNotFound(o.node); },
         .details = {&O::node}},
        {.name = "notADisk",
         .make = [](const O& o) { return texts::notADisk(o.node); },
         .details = {&O::node}},
        {.name = "cannotLock",
         .make = [](const O& o) { return texts::cannotLock(o.node, ENOLCK); },
         .details = {&O::node}},
        {.name = "deviceLocked",
         .make = [](const O& o) { return texts::deviceLocked(o.node); },
         .details = {&O::node}},
        {.name = "alreadyMounted",
         .make = [](const O& o) { return texts::alreadyMounted(o.path); },
         .inLine = &O::path},
        {.name = "mountedThroughAnother",
         .make = [](const O& o) { return texts::mountedThroughAnother(o.other, o.path); },
         .details = {&O::other, &O::path}},
        {.name = "mountedThroughAnotherElsewhere",
         .make = [](const O& o) { return texts::mountedThroughAnotherElsewhere(o.other, o.holder, o.id()); },
         .inLine = &O::holder,
         .details = {&O::other, &O::holder, &O::pid}},
        {.name = "inUseThroughAnother",
         .make = [](const O& o) { return texts::inUseThroughAnother(o.other); },
         .details = {&O::other}},
        {.name = "sameIdentityMounted",
         .make = [](const O& o) { return texts::sameIdentityMounted(o.path); },
         .details = {&O::path}},
        {.name = "sameIdentityMountedElsewhere",
         .make = [](const O& o) { return texts::sameIdentityMountedElsewhere(o.holder, o.id()); },
         .inLine = &O::holder,
         .details = {&O::holder, &O::pid}},
        {.name = "noMedium",
         .make = [](const O& o) { return texts::noMedium(o.node); },
         .details = {&O::node}},
        {.name = "noFileSystem",
         .make = [](const O& o) { return texts::noFileSystem(o.node); },
         .details = {&O::node}},
        {.name = "ambivalent",
         .make = [](const O& o) { return texts::ambivalent(o.node); },
         .details = {&O::node}},
        {.name = "notMountable",
         .make = [](const O& o) { return texts::notMountable(o.type); },
         .details = {&O::type}},
        {.name = "unsupported",
         .make = [](const O& o) { return texts::unsupported(o.type); },
         .details = {&O::type}},
        {.name = "damaged", .make = [](const O& o) { return texts::damaged(o.type); }, .details = {&O::type}},
        {.name = "mountFailed", .make = [](const O&) { return texts::mountFailed(EIO); }},
        {.name = "mountNotSeen", .make = [](const O&) { return texts::mountNotSeen(); }},
        {.name = "mounted", .make = [](const O& o) { return texts::mounted(o.path); }, .inLine = &O::path},
        // udisks2 and polkit.
        {.name = "kServiceGone", .make = [](const O&) { return said(texts::kServiceGone); }},
        {.name = "kServiceTimedOut", .make = [](const O&) { return said(texts::kServiceTimedOut); }},
        {.name = "kServiceUnreadable", .make = [](const O&) { return said(texts::kServiceUnreadable); }},
        {.name = "kServiceDidNotMount", .make = [](const O&) { return said(texts::kServiceDidNotMount); }},
        {.name = "kServiceDidNotUnmount",
         .make = [](const O&) { return said(texts::kServiceDidNotUnmount); }},
        {.name = "notAllowed",
         .make = [](const O& o) { return texts::notAllowed(o.action); },
         .details = {&O::action}},
        {.name = "notAllowed", .make = [](const O&) { return texts::notAllowed(""); }},
        {.name = "serviceFailed",
         .make = [](const O& o) { return texts::serviceFailed(o.message); },
         .inLine = &O::message,
         .cut = true},
    };
    return list;
}

}  // namespace sentences
