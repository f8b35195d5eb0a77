// Every sentence the disk utility prints, written as the French it is, so that all of them can be
// proof-read here on one screen. The one code point that looks like another is the typographic
// apostrophe ’ (U+2019) of "n’est", "l’utilise", …, written as itself; every blank is U+0020.
//
// Every sentence says what happened first and ends with the outside text that may be long (a
// path, a label), between French quotes: "Lecture impossible (accès refusé) : « … ».". The window
// shows a failure's last line cut to 60 characters, and so the reason always survives the cut.
//
// Text from outside (a path, a label, a device or command name) goes through printable() right
// here, where it is put into a sentence, so that no caller can forget it: it never adds a line and
// never carries the field name that the window looks for.
#pragma once

#include "base/contract.hpp"
#include "base/errors.hpp"
#include "diskutil/printable.hpp"

#include <cerrno>
#include <string>
#include <string_view>

namespace diskutil::texts {

// The facts of "info", named and laid out as the macOS tool prints them: the name, a colon, the
// value. The window reads the device node from the first line that holds the contract's field.
namespace fact {
static_assert(macos::kDeviceNodeField.ends_with(':'));
inline constexpr std::string_view kDeviceIdentifier = "Device Identifier";
inline constexpr std::string_view kDeviceNode =
    macos::kDeviceNodeField.substr(0, macos::kDeviceNodeField.size() - 1);
inline constexpr std::string_view kVolumeName = "Volume Name";
inline constexpr std::string_view kMounted = "Mounted";
inline constexpr std::string_view kMountPoint = "Mount Point";
inline constexpr std::string_view kFileSystem = "File System Personality";
inline constexpr std::string_view kVolumeUuid = "Volume UUID";
inline constexpr std::string_view kDiskSize = "Disk Size";
inline constexpr std::string_view kTotalSpace = "Volume Total Space";
inline constexpr std::string_view kFreeSpace = "Volume Free Space";
inline constexpr std::string_view kReadOnly = "Read-Only Volume";
inline constexpr std::string_view kYes = "Yes";
inline constexpr std::string_view kNo = "No";
inline constexpr std::string_view kBytes = "Bytes";
}  // namespace fact

// The name of a volume that has no usable label, as the French system shows it.
inline constexpr std::string_view kUntitled = "Sans titre";

// The command line.
inline constexpr std::string_view kUsage =
    "Usage : diskutil info <point de montage> | unmount <point de montage> | mount <périphérique>";
inline constexpr std::string_view kNeedsRoot =
    "Le service udisks2 ne répond pas, et sans lui il faut les droits root (administrateur).";

// Fixed refusals and failures.
inline constexpr std::string_view kNoMountTable = "Impossible de lire la table des montages.";
// The volumes' root as the sentences name it.
inline const std::string kVolumes(macos::kVolumesRoot);
inline const std::string kTooManyNames = "Trop de volumes portent déjà ce nom dans " + kVolumes + ".";
inline constexpr std::string_view kBusyUnknown = "Volume occupé : un programme l’utilise encore.";
inline constexpr std::string_view kBusyNested = "Volume occupé : un autre volume est monté dedans.";
inline constexpr std::string_view kBusyElsewhere = "Volume occupé, encore monté ailleurs.";

// Outside text between French quotes, made printable.
inline std::string quoted(std::string_view outside) {
    return "« " + printable(outside) + " »";
}

// What happened, then the outside text that it happened to: "Constat : « … ».".
inline std::string about(std::string_view said, std::string_view outside) {
    return std::string(said) + " : " + quoted(outside) + ".";
}

// Why a mount or an unmount failed: the shared errno wording, said of a disk where that is clearer.
inline std::string reason(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return "accès refusé";
        case EBUSY:
            return "périphérique occupé";
        case EROFS:
            return "le périphérique est en lecture seule";
        case EIO:
            return "erreur d’entrée-sortie sur le disque";
        case ENODEV:
            return "périphérique inconnu du système";
        default:
            return base::errorText(error);
    }
}

// What happened and why, then the outside text: "Constat (raison) : « … ».".
inline std::string about(std::string_view said, int error, std::string_view outside) {
    return about(std::string(said) + " (" + reason(error) + ")", outside);
}

inline const std::string kVolumesNotADirectory = about("Refusé, ce n’est pas un dossier", kVolumes);
// A link at /Volumes that someone other than root could have laid, or that leads where someone
// else may write.
inline const std::string kVolumesLinkRefused =
    about("Refusé, lien qui n’est pas sûr (propriétaire ou droits)", kVolumes);
// Another run of the disk utility holds the lock of every mount and unmount, for long.
inline const std::string kVolumesLocked = about("Occupé, un autre montage ou démontage est en cours", kVolumes);

// What names no volume.
inline std::string notAMountPoint(std::string_view path) {
    return about("Ce n’est pas un point de montage", path);
}
inline std::string notADiskVolume(std::string_view path) {
    return about("Ce n’est pas le volume d’un disque", path);
}
inline std::string unusableDeviceName(std::string_view node) {
    return about("Nom de périphérique inutilisable", node);
}
inline std::string notUnderVolumes(std::string_view path) {
    return about("Refusé, ce n’est pas un volume de " + kVolumes, path);
}
inline std::string volumeNotFound(std::string_view path) {
    return about("Volume introuvable", path);
}
inline std::string symbolicLink(std::string_view path) {
    return about("Refusé, c’est un lien symbolique", path);
}
inline std::string cannotRead(std::string_view path, int error) {
    return about("Lecture impossible", error, path);
}
inline std::string cannotCreate(std::string_view path, int error) {
    return about("Création impossible", error, path);
}

// Unmounting. A holder is a command name, at most 15 bytes as the kernel keeps it.
inline std::string busy(std::string_view holder, long pid, bool others) {
    return "Volume occupé, utilisé par " + printable(holder) + " (PID " + std::to_string(pid) + ")" +
           (others ? " et d’autres" : "") + ".";
}
inline std::string busyElsewhere(std::string_view holder, long pid) {
    return "Volume occupé, encore monté ailleurs par " + printable(holder) + " (PID " + std::to_string(pid) +
           ").";
}
inline std::string busyMountedAt(std::string_view where) {
    return about("Volume occupé, encore monté ailleurs", where);
}
inline std::string cannotKeepAttached(std::string_view node, int error) {
    return about("Impossible de garder le disque branché", error, node);
}
inline std::string unmountFailed(int error) {
    return "Échec du démontage : " + reason(error) + ".";
}
// The unmount found the file system still alive elsewhere, and mounting it here again failed too.
inline std::string mountAgainFailed(int error) {
    return "Volume encore monté ailleurs, et son remontage ici a échoué : " + reason(error) + ".";
}
inline std::string unmounted(std::string_view name, std::string_view node) {
    return about("Volume démonté, " + printable(node) + " reste branché", name);
}

// Mounting.
inline std::string deviceNotFound(std::string_view device) {
    return about("Périphérique introuvable", device);
}
inline std::string notADisk(std::string_view device) {
    return about("Ce n’est pas un périphérique de disque", device);
}
inline std::string cannotLock(std::string_view node, int error) {
    return about("Réservation impossible", error, node);
}
inline std::string deviceLocked(std::string_view node) {
    return about("Périphérique occupé, un autre programme le réserve", node);
}
inline std::string alreadyMounted(std::string_view where) {
    return about("Déjà monté", where);
}
inline std::string mountedThroughAnother(std::string_view node, std::string_view where) {
    return about("Refusé, déjà monté depuis " + printable(node), where);
}
// The same file system, mounted through another node in another mount namespace.
inline std::string mountedThroughAnotherElsewhere(std::string_view node, std::string_view holder, long pid) {
    return "Refusé, déjà monté depuis " + printable(node) + ", ailleurs, par " + printable(holder) + " (PID " +
           std::to_string(pid) + ").";
}
// The same file system, alive through another node in no table that can be read: lazily
// unmounted and still held, or a copy of a mount attached nowhere.
inline std::string inUseThroughAnother(std::string_view node) {
    return about("Refusé, déjà en service par un autre périphérique", node);
}
// A copy of the disk, block for block: the same UUID, which cannot be told from the same disk.
inline std::string sameIdentityMounted(std::string_view where) {
    return about("Refusé, disque de même identité (UUID) déjà monté", where);
}
inline std::string sameIdentityMountedElsewhere(std::string_view holder, long pid) {
    return "Refusé, disque de même identité (UUID) déjà monté ailleurs, par " + printable(holder) +
           " (PID " + std::to_string(pid) + ").";
}
inline std::string noMedium(std::string_view device) {
    return about("Aucun disque (débranché ?)", device);
}
inline std::string noFileSystem(std::string_view device) {
    return about("Aucun système de fichiers reconnu", device);
}
inline std::string ambivalent(std::string_view device) {
    return about("Plusieurs systèmes de fichiers reconnus", device);
}
inline std::string notMountable(std::string_view type) {
    return about("Système de fichiers non montable", type);
}
inline std::string unsupported(std::string_view type) {
    return about("Système de fichiers non pris en charge", type);
}
inline std::string damaged(std::string_view type) {
    return about("Système de fichiers illisible ou endommagé", type);
}
inline std::string mountFailed(int error) {
    return "Échec du montage : " + reason(error) + ".";
}
inline std::string mounted(std::string_view path) {
    return about("Volume monté", path);
}

// udisks2 and polkit: the reason first, then what an administrator can act on.
inline constexpr std::string_view kServiceGone = "Le service udisks2 s’est arrêté pendant l’opération.";
inline constexpr std::string_view kServiceTimedOut = "Le service udisks2 ne répond plus (délai dépassé).";
// `action` is polkit's id of the missing right, which an administrator grants by a rule.
inline std::string notAllowed(std::string_view action) {
    return about("Refusé par polkit, il manque le droit", action);
}
// Any other failure that udisks2 reports, in its own words.
inline std::string serviceFailed(std::string_view message) {
    return about("Échec (udisks2)", message);
}

}  // namespace diskutil::texts
