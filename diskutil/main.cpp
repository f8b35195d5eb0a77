// The disk utility's Linux stand-in: "info", "unmount" and "mount" over the kernel's mounts, with
// volumes under /Volumes/<label> as macOS has them. Success goes to stdout, failure to stderr;
// the last line of a failure is what the window shows, so it says why, briefly, in French.
#include "base/descriptor.hpp"
#include "base/errors.hpp"
#include "diskutil/command.hpp"
#include "diskutil/label.hpp"
#include "diskutil/system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace diskutil;

constexpr std::string_view kVolumesDir = "/Volumes";
constexpr unsigned kMaxAttempts = 1000;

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

std::string quoted(std::string_view text) {
    return "« " + printable(text) + " »";
}

// Why a mount or an unmount failed: the shared wording, said of a disk where that is clearer.
std::string reason(int error) {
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
        default:
            return base::errorText(error);
    }
}

std::string decimalSize(std::uint64_t bytes) {
    static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1000.0 && unit + 1 < std::size(kUnits)) {
        value /= 1000.0;
        ++unit;
    }
    char buffer[96];
    if (unit == 0)
        std::snprintf(buffer, sizeof buffer, "%" PRIu64 " Bytes", bytes);
    else
        std::snprintf(buffer, sizeof buffer, "%.1f %s (%" PRIu64 " Bytes)", value, kUnits[unit], bytes);
    return buffer;
}

// One fact of "info", in the layout of the macOS tool: field name and value in two columns.
void fact(std::string_view name, std::string_view value) {
    std::string line = "   ";
    line += name;
    line += ':';
    line.append(name.size() + 1 < 27 ? 27 - name.size() - 1 : 1, ' ');
    line += value;
    say(line);
}

std::optional<std::vector<MountEntry>> mountTableOrSay() {
    auto table = readMountTable();
    if (!table) fail("Impossible de lire la table des montages.");
    return table;
}

int info(std::string_view argument) {
    const std::string path(withoutTrailingSlashes(argument));
    const auto table = mountTableOrSay();
    if (!table) return 1;
    const MountEntry* entry = mountAt(*table, path);
    if (!entry) return fail(quoted(path) + " n’est pas un point de montage.");

    // Only a mount of a block device can be mounted again from its device node.
    struct stat device {};
    const std::string& node = entry->source;
    if (!node.starts_with('/') || ::stat(node.c_str(), &device) != 0 || !S_ISBLK(device.st_mode))
        return fail(quoted(path) + " n’est pas le volume d’un disque.");
    if (node.find_first_of(" \t\n") != std::string::npos || printable(node) != node)
        return fail("Nom de périphérique inutilisable : " + quoted(node) + ".");

    const ProbeResult probed = probeDevice(node);  // without root this finds nothing, and says less
    const bool found = probed.outcome == ProbeResult::Outcome::found;

    // The device node comes before any line that carries text from the disk or the mount table.
    fact("Device Identifier", node.substr(node.rfind('/') + 1));
    fact("Device Node", node);
    if (found)
        fact("Volume Name",
             probed.probe.label.empty() ? std::string(kUntitled) : printable(probed.probe.label));
    fact("Mounted", "Yes");
    fact("Mount Point", printable(entry->target));
    fact("File System Personality", printable(entry->fstype));
    if (found && !probed.probe.uuid.empty()) fact("Volume UUID", printable(probed.probe.uuid));
    if (probed.size > 0) fact("Disk Size", decimalSize(probed.size));
    struct statvfs space {};
    if (::statvfs(path.c_str(), &space) == 0) {
        fact("Volume Total Space", decimalSize(std::uint64_t{space.f_blocks} * space.f_frsize));
        fact("Volume Free Space", decimalSize(std::uint64_t{space.f_bavail} * space.f_frsize));
        fact("Read-Only Volume", (space.f_flag & ST_RDONLY) != 0 ? "Yes" : "No");
    }
    return 0;
}

std::string busyLine(dev_t device) {
    const auto holders = findHolders(device, 4);
    if (holders.empty()) return "Volume occupé : un programme l’utilise encore.";
    std::string line = "Volume occupé, utilisé par " + printable(holders.front().name) + " (PID " +
                       std::to_string(holders.front().pid) + ")";
    if (holders.size() > 1) line += " et d’autres";
    return line + ".";
}

int unmount(std::string_view argument) {
    const auto path = directVolumePath(argument);
    if (!path) return fail("Refusé : " + quoted(argument) + " n’est pas un volume de /Volumes.");

    struct stat st {};
    if (::lstat(std::string(kVolumesDir).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail("Refusé : /Volumes n’est pas un dossier.");
    if (::lstat(path->c_str(), &st) != 0)
        return fail(errno == ENOENT ? "Volume introuvable : " + quoted(*path) + "."
                                    : "Impossible de lire " + quoted(*path) + " : " + reason(errno) + ".");
    if (S_ISLNK(st.st_mode)) return fail("Refusé : " + quoted(*path) + " est un lien symbolique.");

    const auto table = mountTableOrSay();
    if (!table) return 1;
    const MountEntry* entry = mountAt(*table, *path);
    if (!entry || !S_ISDIR(st.st_mode)) return fail(quoted(*path) + " n’est pas un point de montage.");
    const std::string source = entry->source;

    // A loop device set to clear itself would go with the mount; the drive must stay attached.
    LoopAutoclear autoclear(source);
    if (::umount2(path->c_str(), UMOUNT_NOFOLLOW) != 0) {
        const int error = errno;
        autoclear.restore();
        if (error == EBUSY) return fail(busyLine(st.st_dev));
        return fail("Échec du démontage : " + reason(error) + ".");
    }
    // Only the now-empty directory goes; anything else left there stays.
    ::rmdir(path->c_str());
    const std::string name = path->substr(kVolumesDir.size() + 1);
    say("Volume " + quoted(name) + " démonté ; " + printable(source) + " reste branché.");
    return 0;
}

bool isEmptyDirectory(int volumes, const std::string& name) {
    const int fd = ::openat(volumes, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view entryName = entry->d_name;
        if (entryName != "." && entryName != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

// The directory a new mount goes on: made for it, or one that stands empty and unused.
struct MountDirectory {
    std::string name;
    bool made = false;
};

std::optional<MountDirectory> claimDirectory(int volumes, const struct stat& volumesStat,
                                             std::string_view base, const std::vector<MountEntry>& table,
                                             std::string& why) {
    for (unsigned attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const std::string name = numberedName(base, attempt);
        struct stat st {};
        if (::fstatat(volumes, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                why = "Impossible de lire /Volumes/" + name + " : " + reason(errno) + ".";
                return std::nullopt;
            }
            if (::mkdirat(volumes, name.c_str(), 0755) == 0) return MountDirectory{name, true};
            if (errno == EEXIST) continue;  // made by someone else meanwhile: taken
            why = "Impossible de créer /Volumes/" + name + " : " + reason(errno) + ".";
            return std::nullopt;
        }
        const bool mountPoint =
            st.st_dev != volumesStat.st_dev || mountAt(table, std::string(kVolumesDir) + "/" + name);
        if (S_ISDIR(st.st_mode) && !mountPoint && isEmptyDirectory(volumes, name))
            return MountDirectory{name, false};
    }
    why = "Trop de volumes portent déjà ce nom dans /Volumes.";
    return std::nullopt;
}

int mount(const std::string& device) {
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0)
        return fail(errno == ENOENT ? "Périphérique introuvable : " + quoted(device) + "."
                                    : "Impossible de lire " + quoted(device) + " : " + reason(errno) + ".");
    if (!S_ISBLK(st.st_mode)) return fail(quoted(device) + " n’est pas un périphérique de disque.");

    const auto table = mountTableOrSay();
    if (!table) return 1;
    if (const auto where = mountOfDevice(*table, st.st_rdev)) {
        say("Déjà monté sur " + printable(*where));
        return 0;
    }

    const ProbeResult probed = probeDevice(device);
    switch (probed.outcome) {
        case ProbeResult::Outcome::found:
            break;
        case ProbeResult::Outcome::nothing:
            if (probed.size == 0) return fail("Aucun disque dans " + quoted(device) + " (débranché ?).");
            return fail("Aucun système de fichiers reconnu sur " + printable(device) + ".");
        case ProbeResult::Outcome::ambivalent:
            return fail("Plusieurs systèmes de fichiers se disputent " + printable(device) + ".");
        case ProbeResult::Outcome::failed:
            return fail("Impossible de lire " + quoted(device) + " : " + reason(probed.error) + ".");
    }
    const std::string& type = probed.probe.type;
    if (probed.probe.usage != "filesystem")
        return fail(quoted(type) + " n’est pas un système de fichiers montable.");

    std::string volumesPath(kVolumesDir);
    if (::mkdir(volumesPath.c_str(), 0755) != 0 && errno != EEXIST)
        return fail("Impossible de créer /Volumes : " + reason(errno) + ".");
    // Everything below goes through this descriptor, so a symbolic link put in place of /Volumes
    // or of the volume's directory can never lead the mount elsewhere.
    const Descriptor volumes(::open(volumesPath.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat volumesStat {};
    if (volumes.get() < 0 || ::fstat(volumes.get(), &volumesStat) != 0)
        return fail("Refusé : /Volumes n’est pas un dossier.");

    std::string why;
    const auto directory =
        claimDirectory(volumes.get(), volumesStat, volumeDirName(probed.probe.label), *table, why);
    if (!directory) return fail(why);
    const Descriptor target(
        ::openat(volumes.get(), directory->name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const std::string at = "/proc/self/fd/" + std::to_string(target.get());

    int error = 0;
    if (target.get() < 0) {
        error = errno;
    } else if (::mount(device.c_str(), at.c_str(), type.c_str(), MS_NOSUID | MS_NODEV, nullptr) != 0) {
        error = errno;
        // A write-protected disk is still worth reading, as mount(8) does it.
        if ((error == EROFS || error == EACCES) &&
            ::mount(device.c_str(), at.c_str(), type.c_str(), MS_NOSUID | MS_NODEV | MS_RDONLY, nullptr) == 0)
            error = 0;
    }
    if (error != 0) {
        if (directory->made) ::unlinkat(volumes.get(), directory->name.c_str(), AT_REMOVEDIR);
        std::ifstream filesystems("/proc/filesystems");
        const std::string listed{std::istreambuf_iterator<char>(filesystems),
                                 std::istreambuf_iterator<char>()};
        if (error == ENODEV || !kernelListsFilesystem(listed, type))
            return fail("Système de fichiers " + quoted(type) + " non pris en charge.");
        if (error == EINVAL || error == EUCLEAN || error == EBADMSG)
            return fail("Système de fichiers " + quoted(type) + " illisible ou endommagé.");
        return fail("Échec du montage : " + reason(error) + ".");
    }
    say("Volume " + quoted(directory->name) + " monté sur /Volumes/" + directory->name);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto command = parseCommand(arguments);
    if (!command) return fail(kUsage);
    switch (command->verb) {
        case Verb::help:
            say(kUsage);
            return 0;
        case Verb::info:
            return info(command->operand);
        case Verb::unmount:
        case Verb::mount:
            break;
    }
    if (::geteuid() != 0) return fail("Il faut les droits root (administrateur) pour cette opération.");
    return command->verb == Verb::unmount ? unmount(command->operand) : mount(command->operand);
}
