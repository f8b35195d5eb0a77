// A small client of udisksd, the Linux desktop's storage service, over the D-Bus system bus with
// sd-bus: the blocks it knows, and mounting, unmounting, and a loop device's auto-clear, each
// asked with no user interaction (a password prompt behind a floating window is a trap: polkit
// decides at once, by its rules).
#pragma once

#include "diskutil/failure.hpp"

#include <sys/types.h>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sd_bus;

namespace diskutil {

// One block device as udisksd publishes it.
struct UdisksBlock {
    std::string object;  // its D-Bus object path
    dev_t number = 0;
    std::string device;  // its node, "/dev/loop0"
    std::string idType, idUsage, idLabel, idUuid;
    std::uint64_t size = 0;
    bool hintSystem = false;  // not a removable drive's: mounting it takes polkit's "-system" right
    bool hasFilesystem = false;
    bool isLoop = false;
    bool autoclear = false;
};

class Udisks {
public:
    // A connection to the system bus (DBUS_SYSTEM_BUS_ADDRESS, when set, names it) on which udisksd
    // answers, with the blocks it knows; nothing when it does not answer.
    static std::unique_ptr<Udisks> connect();
    ~Udisks();
    Udisks(const Udisks&) = delete;
    Udisks& operator=(const Udisks&) = delete;

    // The block with that device number, as udisksd said it when this connected.
    const UdisksBlock* block(dev_t number) const;

    // Filesystem.Mount: where udisksd mounted it.
    Result<std::string> mount(const UdisksBlock& block);
    // Filesystem.Unmount.
    Result<void> unmount(const UdisksBlock& block);
    // Loop.SetAutoclear.
    Result<void> setAutoclear(const UdisksBlock& block, bool value);

private:
    explicit Udisks(sd_bus* bus) : bus_(bus) {}
    Result<void> load();

    sd_bus* bus_;
    std::vector<UdisksBlock> blocks_;
};

}  // namespace diskutil
