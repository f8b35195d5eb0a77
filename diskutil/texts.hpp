// Every sentence the disk utility prints, written as the French it is, so that all of them can be
// proof-read here on one screen. The one code point that looks like another is the typographic
// apostrophe ’ (U+2019) of "n’est", "l’utilise", …, written as itself; every blank is U+0020.
//
// The window shows the last line of a failure, after its warning sign, in the 300 points of its
// status label in the bold system font of 13 points: some 35 characters. So that line says what
// happened and then what to do, in words a desktop user knows, and fits with an ordinary volume
// name (a test measures each, drawn as the window draws it). The detail that a terminal or an
// administrator needs (the path, the device, polkit's right, a process's id) stands on a line of
// its own before it, which the window never shows: "Chemin : « … »." then "Ce n’est pas un volume
// monté.". Outside text that the window's line holds (a command's name) is short by nature.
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

// The command line: the usage answers help, and stands before what a wrong command line is told.
inline constexpr std::string_view kUsage =
    "Usage : diskutil info <point de montage> | unmount <point de montage> | mount <périphérique>";
inline const std::string kBadCommand = std::string(kUsage) + "\nCommande incomprise : voir l’usage.";
inline constexpr std::string_view kNeedsRoot =
    "Le service udisks2 ne répond pas, et sans lui il faut les droits root (administrateur).\n"
    "udisks2 arrêté : prévenez l’admin.";

// Fixed refusals and failures.
inline constexpr std::string_view kNoMountTable = "Table des montages illisible.";
// An error that no verb foresaw (a library's assertion, an exception): the run stops where it was.
inline constexpr std::string_view kUnexpected = "Erreur interne : opération arrêtée.";
// The volumes' root as the sentences name it.
inline const std::string kVolumes(macos::kVolumesRoot);
inline const std::string kTooManyNames =
    "Trop de volumes portent déjà ce nom dans " + kVolumes + ".\nNom pris par trop de volumes.";
inline constexpr std::string_view kBusyUnknown = "Volume occupé : fermez ses fichiers.";
inline constexpr std::string_view kBusyNested = "Volume monté dedans : démontez-le.";
inline constexpr std::string_view kBusyElsewhere = "Encore monté ailleurs : démontez-le.";

// Outside text between French quotes, made printable. Not named quoted(): a std::string argument
// would find std::quoted by argument-dependent lookup wherever <iomanip> is included.
inline std::string inQuotes(std::string_view outside) {
    return "« " + printable(outside) + " »";
}

// What it is about, then the outside text: "Chemin : « … ».", a detail line.
inline std::string about(std::string_view said, std::string_view outside) {
    return std::string(said) + " : " + inQuotes(outside) + ".";
}

// A detail line, then the line that the window shows.
inline std::string detailed(std::string_view detail, std::string_view line) {
    return std::string(detail) + "\n" + std::string(line);
}

// Why a mount or an unmount failed: the shared errno wording, said of a disk where that is clearer.
inline std::string reason(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return "accès refusé";
        case EBUSY:
            return "disque occupé";
        case EROFS:
            return "disque en lecture seule";
        case EIO:
            return "erreur du disque";
        case ENODEV:
            return "disque inconnu du système";
        default:
            return base::errorText(error);
    }
}

// The detail lines: a path, a device, a file system's type.
inline std::string pathLine(std::string_view path) {
    return about("Chemin", path);
}
inline std::string deviceLine(std::string_view node) {
    return about("Périphérique", node);
}
inline std::string typeLine(std::string_view type) {
    return about("Système de fichiers", type);
}
// A process, as the kernel names it (at most 15 bytes), and its id.
inline std::string process(std::string_view name, long pid) {
    return printable(name) + " (PID " + std::to_string(pid) + ")";
}

inline const std::string kVolumesNotADirectory = inQuotes(kVolumes) + " n’est pas un dossier.";
// A link at /Volumes that someone other than root could have laid, or that leads where someone
// else may write.
inline const std::string kVolumesLinkRefused =
    detailed(about("Refusé, lien qui n’est pas sûr (propriétaire ou droits)", kVolumes),
             "Refusé : lien " + kVolumes + " peu sûr.");
// Another run of the disk utility holds the lock of every mount and unmount, for long.
inline const std::string kVolumesLocked = detailed(
    about("Un autre montage ou démontage est en cours", kVolumes), "Autre montage en cours : réessayez.");

// What names no volume.
inline std::string notAMountPoint(std::string_view path) {
    return detailed(pathLine(path), "Ce n’est pas un volume monté.");
}
inline std::string notADiskVolume(std::string_view path) {
    return detailed(pathLine(path), "Ce n’est pas le volume d’un disque.");
}
inline std::string unusableDeviceName(std::string_view node) {
    return detailed(deviceLine(node), "Nom de périphérique inutilisable.");
}
inline std::string notUnderVolumes(std::string_view path) {
    return detailed(pathLine(path), "Refusé : hors de " + kVolumes + ".");
}
inline std::string volumeNotFound(std::string_view path) {
    return detailed(pathLine(path), "Volume introuvable : déjà démonté ?");
}
inline std::string symbolicLink(std::string_view path) {
    return detailed(pathLine(path), "Refusé : c’est un lien symbolique.");
}
inline std::string cannotRead(std::string_view path, int error) {
    return detailed(pathLine(path), "Lecture impossible (" + reason(error) + ").");
}

// Unmounting. What to do about a busy volume: quit the program that holds it.
inline std::string busy(std::string_view holder, long pid, bool others) {
    const std::string andOthers = others ? " et d’autres" : "";
    return detailed("Utilisé par " + process(holder, pid) + andOthers + ".",
                    "Occupé : quittez " + printable(holder) + andOthers + ".");
}
// Held by a process of another mount namespace (a sandbox, a container), where it stays mounted.
inline std::string busyElsewhere(std::string_view holder, long pid) {
    return detailed("Encore monté ailleurs, par " + process(holder, pid) + ".",
                    "Occupé ailleurs : quittez " + printable(holder) + ".");
}
inline std::string busyMountedAt(std::string_view where) {
    return detailed(about("Encore monté à", where), kBusyElsewhere);
}
inline std::string cannotKeepAttached(std::string_view node, int error) {
    return detailed(about("Impossible de garder le disque branché (" + reason(error) + ")", node),
                    "Le disque ne peut rester branché.");
}
inline std::string unmountFailed(int error) {
    return "Démontage échoué : " + reason(error) + ".";
}
// The unmount found the file system still alive elsewhere, and mounting it here again failed too.
inline constexpr std::string_view kNotMountedAgain = "Monté ailleurs, non remonté ici.";
inline std::string mountAgainFailed(int error) {
    return detailed("Volume encore monté ailleurs, et son remontage ici a échoué : " + reason(error) + ".",
                    kNotMountedAgain);
}
// The same, refused or failed by udisks2: what it said (the polkit right it asked for) stays on the
// lines before, for whoever grants it.
inline std::string mountAgainFailed(std::string_view serviceSaid) {
    return detailed(
        "Volume encore monté ailleurs, et son remontage ici a échoué :\n" + std::string(serviceSaid),
        kNotMountedAgain);
}
// The volume's file system did not answer within its bound (a FUSE server that stopped): an unmount
// would wait on it without end, and one forced through would lose what its server has not written.
inline std::string notAnswering(std::string_view path) {
    return detailed(about("Le volume ne répond pas, rien n’a été démonté", path),
                    "Volume sans réponse : rien démonté.");
}
// The mount left the tables, but its file system has not ended within the bound (its server does
// not answer, or it still writes): the drive must stay plugged in until it has.
inline std::string unmountUnfinished(std::string_view path) {
    return detailed(about("Démontage inachevé, ne débranchez pas le disque", path),
                    "Inachevé : ne débranchez pas.");
}
inline std::string unmounted(std::string_view name, std::string_view node) {
    return detailed(about("Volume", name), "Démonté, " + printable(node) + " reste branché.");
}

// Mounting.
inline std::string deviceNotFound(std::string_view device) {
    return detailed(deviceLine(device), "Disque absent : est-il branché ?");
}
inline std::string notADisk(std::string_view device) {
    return detailed(deviceLine(device), "Ce n’est pas un disque.");
}
inline std::string cannotLock(std::string_view node, int error) {
    return detailed(about("Réservation impossible (" + reason(error) + ")", node),
                    "Réservation du disque impossible.");
}
inline std::string deviceLocked(std::string_view node) {
    return detailed(deviceLine(node), "Disque réservé par un programme.");
}
inline std::string alreadyMounted(std::string_view where) {
    return about("Déjà monté", where);
}
inline std::string mountedThroughAnother(std::string_view node, std::string_view where) {
    return detailed(about("Déjà monté depuis " + printable(node), where),
                    "Refusé : ce disque est déjà monté.");
}
// The same file system, mounted through another node in another mount namespace.
inline std::string mountedThroughAnotherElsewhere(std::string_view node, std::string_view holder, long pid) {
    return detailed("Déjà monté depuis " + printable(node) + ", ailleurs, par " + process(holder, pid) + ".",
                    "Déjà monté ailleurs : quittez " + printable(holder) + ".");
}
// The same file system, alive through another node in no table that can be read: lazily
// unmounted and still held, or a copy of a mount attached nowhere.
inline std::string inUseThroughAnother(std::string_view node) {
    return detailed(about("Déjà en service par un autre périphérique", node),
                    "Refusé : déjà en service ailleurs.");
}
// A copy of the disk, block for block: the same UUID, which cannot be told from the same disk.
inline std::string sameIdentityMounted(std::string_view where) {
    return detailed(about("Disque de même identité (UUID) déjà monté", where),
                    "Refusé : une copie est déjà montée.");
}
inline std::string sameIdentityMountedElsewhere(std::string_view holder, long pid) {
    return detailed("Disque de même identité (UUID) déjà monté ailleurs, par " + process(holder, pid) + ".",
                    "Copie montée : quittez " + printable(holder) + ".");
}
inline std::string noMedium(std::string_view device) {
    return detailed(deviceLine(device), "Aucun disque : rebranchez-le.");
}
inline std::string noFileSystem(std::string_view device) {
    return detailed(deviceLine(device), "Aucun système de fichiers reconnu.");
}
inline std::string ambivalent(std::string_view device) {
    return detailed(deviceLine(device), "Plusieurs formats reconnus : refusé.");
}
inline std::string notMountable(std::string_view type) {
    return detailed(typeLine(type), "Système de fichiers non montable.");
}
inline std::string unsupported(std::string_view type) {
    return detailed(typeLine(type), "Format non pris en charge.");
}
inline std::string damaged(std::string_view type) {
    return detailed(typeLine(type), "Disque endommagé : réparez-le.");
}
inline std::string mountFailed(int error) {
    return "Montage échoué : " + reason(error) + ".";
}
// The mount was made, and yet the table shows no mount of that device where it was made: said as a
// failure to read or write the disk.
inline std::string mountNotSeen() {
    return mountFailed(EIO);
}
inline std::string mounted(std::string_view path) {
    return about("Monté", path);
}

// udisks2 and polkit: what happened and what to do; what an administrator acts on, before.
inline constexpr std::string_view kServiceGone =
    "Le service udisks2 s’est arrêté pendant l’opération.\nudisks2 s’est arrêté : réessayez.";
inline constexpr std::string_view kServiceTimedOut =
    "Le service udisks2 ne répond plus (délai dépassé).\nudisks2 ne répond plus : réessayez.";
// `action` is polkit's id of the missing right, which an administrator grants by a rule; unknown,
// it is not named.
// udisksd answered with a type or a shape that it never gives.
inline constexpr std::string_view kServiceUnreadable =
    "Le service udisks2 a donné une réponse illisible.\nudisks2 a mal répondu : réessayez.";
// udisksd said done, and the mount tables show otherwise.
inline constexpr std::string_view kServiceDidNotMount =
    "Le service udisks2 dit avoir monté le volume, mais rien n’est monté.\nudisks2 n’a pas monté : "
    "réessayez.";
inline constexpr std::string_view kServiceDidNotUnmount =
    "Le service udisks2 dit avoir démonté le volume, qui reste monté.\nudisks2 n’a pas démonté : réessayez.";
inline std::string notAllowed(std::string_view action) {
    static constexpr std::string_view kLine = "Refusé : voyez l’administrateur.";
    if (action.empty()) return std::string(kLine);
    return detailed(about("Droit polkit manquant", action), kLine);
}
// Any other failure that udisks2 reports, in its own words.
inline std::string serviceFailed(std::string_view message) {
    return about("Échec (udisks2)", message);
}

}  // namespace diskutil::texts
