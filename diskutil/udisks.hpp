// A small client of udisksd, the Linux desktop's storage service, over the D-Bus system bus with
// sd-bus: the blocks it knows, and mounting, unmounting, and a loop device's auto-clear, each
// asked with no user interaction (a password prompt behind a floating window is a trap: polkit
// decides at once, by its rules). Every call is given a bound that a working udisksd meets, and a
// udisksd that let one call pass its bound is not asked again in the run.
#pragma once

#include "diskutil/failure.hpp"

#include <sys/types.h>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sd_bus;

namespace diskutil {

// One block device as udisksd publishes it. A property of a type that udisksd never gives is left
// as it is here, unread.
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
    std::optional<uid_t> setupBy;  // a loop device: the user who set it up through udisksd
    std::string drive;             // the object of its drive; empty, or "/", for none
    std::string table;             // a partition: the object of the block that holds its table
};

class Udisks {
public:
    // A connection to the system bus (DBUS_SYSTEM_BUS_ADDRESS, when set, names it) on which udisksd
    // answers, with the blocks it knows; otherwise why not: serviceAbsent where there is no bus or
    // no udisksd on it, serviceTimedOut, serviceUnreadable, or what udisksd said.
    static Result<std::unique_ptr<Udisks>> connect();
    ~Udisks();
    Udisks(const Udisks&) = delete;
    Udisks& operator=(const Udisks&) = delete;

    // The block with that device number, as udisksd said it when this connected.
    const UdisksBlock* block(dev_t number) const;

    // The user who set up `block` through udisksd: its own loop device's, or for a partition, that
    // of the loop device that holds it. Nothing for any other block.
    std::optional<uid_t> setupBy(const UdisksBlock& block) const;
    // Whether `user` is active at the seat of `block`'s drive, as udisksd judges it: where logind
    // does not run, every user is; otherwise only with a drive that has a seat the user is active on.
    bool onUserSeat(const UdisksBlock& block, uid_t user) const;

    // Filesystem.Mount: where udisksd mounted it.
    Result<std::string> mount(const UdisksBlock& block);
    // Filesystem.Unmount.
    Result<void> unmount(const UdisksBlock& block);
    // Loop.SetAutoclear.
    Result<void> setAutoclear(const UdisksBlock& block, bool value);

private:
    explicit Udisks(sd_bus* bus) : bus_(bus) {}
    Result<void> load();
    // A call's failure, noted: once udisksd let a call pass its bound, it is not asked again.
    Failure noted(Failure failure);

    sd_bus* bus_;
    std::vector<UdisksBlock> blocks_;
    std::map<std::string, std::string> seats_;  // each drive's seat, by its object
    bool stalled_ = false;
};

}  // namespace diskutil
