// Every sentence the disk utility prints, written as the French it is, so that all of them can be
// proof-read here on one screen. The one code point that looks like another is the typographic
// apostrophe ’ (U+2019) of "n’est", "l’utilise", …, written as itself; every blank is U+0020.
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
static_assert(contract::kDeviceNodeField.ends_with(':'));
inline constexpr std::string_view kDeviceIdentifier = "Device Identifier";
inline constexpr std::string_view kDeviceNode =
    contract::kDeviceNodeField.substr(0, contract::kDeviceNodeField.size() - 1);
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
    "Il faut les droits root (administrateur) pour cette opération.";

// Fixed refusals and failures.
inline constexpr std::string_view kNoMountTable = "Impossible de lire la table des montages.";
// The volumes' root as the sentences name it.
inline const std::string kVolumes(contract::kVolumesRoot);
inline const std::string kVolumesNotADirectory = "Refusé : " + kVolumes + " n’est pas un dossier.";
inline const std::string kTooManyNames = "Trop de volumes portent déjà ce nom dans " + kVolumes + ".";
inline constexpr std::string_view kBusyUnknown = "Volume occupé : un programme l’utilise encore.";
inline constexpr std::string_view kBusyNested = "Volume occupé : un autre volume est monté dedans.";

// Outside text between French quotes, made printable.
inline std::string quoted(std::string_view outside) {
    return "« " + printable(outside) + " »";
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

// What names no volume.
inline std::string notAMountPoint(std::string_view path) {
    return quoted(path) + " n’est pas un point de montage.";
}
inline std::string notADiskVolume(std::string_view path) {
    return quoted(path) + " n’est pas le volume d’un disque.";
}
inline std::string unusableDeviceName(std::string_view node) {
    return "Nom de périphérique inutilisable : " + quoted(node) + ".";
}
inline std::string notUnderVolumes(std::string_view path) {
    return "Refusé : " + quoted(path) + " n’est pas un volume de " + kVolumes + ".";
}
inline std::string volumeNotFound(std::string_view path) {
    return "Volume introuvable : " + quoted(path) + ".";
}
inline std::string symbolicLink(std::string_view path) {
    return "Refusé : " + quoted(path) + " est un lien symbolique.";
}
inline std::string cannotRead(std::string_view path, int error) {
    return "Impossible de lire " + quoted(path) + " : " + reason(error) + ".";
}
inline std::string cannotCreate(std::string_view path, int error) {
    return "Impossible de créer " + quoted(path) + " : " + reason(error) + ".";
}

// Unmounting.
inline std::string busy(std::string_view holder, long pid, bool others) {
    return "Volume occupé, utilisé par " + printable(holder) + " (PID " + std::to_string(pid) + ")" +
           (others ? " et d’autres" : "") + ".";
}
inline std::string cannotKeepAttached(std::string_view node, int error) {
    return "Impossible de garder " + quoted(node) + " branché : " + reason(error) + ".";
}
inline std::string unmountFailed(int error) {
    return "Échec du démontage : " + reason(error) + ".";
}
inline std::string unmounted(std::string_view name, std::string_view node) {
    return "Volume " + quoted(name) + " démonté ; " + printable(node) + " reste branché.";
}

// Mounting.
inline std::string deviceNotFound(std::string_view device) {
    return "Périphérique introuvable : " + quoted(device) + ".";
}
inline std::string notADisk(std::string_view device) {
    return quoted(device) + " n’est pas un périphérique de disque.";
}
inline std::string cannotLock(std::string_view node, int error) {
    return "Impossible de réserver " + quoted(node) + " : " + reason(error) + ".";
}
inline std::string alreadyMounted(std::string_view where) {
    return "Déjà monté sur " + printable(where);
}
inline std::string noMedium(std::string_view device) {
    return "Aucun disque dans " + quoted(device) + " (débranché ?).";
}
inline std::string noFileSystem(std::string_view device) {
    return "Aucun système de fichiers reconnu sur " + printable(device) + ".";
}
inline std::string ambivalent(std::string_view device) {
    return "Plusieurs systèmes de fichiers se disputent " + printable(device) + ".";
}
inline std::string notMountable(std::string_view type) {
    return quoted(type) + " n’est pas un système de fichiers montable.";
}
inline std::string unsupported(std::string_view type) {
    return "Système de fichiers " + quoted(type) + " non pris en charge.";
}
inline std::string damaged(std::string_view type) {
    return "Système de fichiers " + quoted(type) + " illisible ou endommagé.";
}
inline std::string mountFailed(int error) {
    return "Échec du montage : " + reason(error) + ".";
}
inline std::string mounted(std::string_view name) {
    return "Volume " + quoted(name) + " monté sur " + kVolumes + "/" + printable(name);
}

}  // namespace diskutil::texts
