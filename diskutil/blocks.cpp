#include "diskutil/blocks.hpp"

#include "base/descriptor.hpp"
#include "diskutil/devices.hpp"
#include "diskutil/fields.hpp"
#include "diskutil/files.hpp"
#include "diskutil/loops.hpp"

#include <fcntl.h>
#include <linux/dm-ioctl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace diskutil {

namespace {

// The unit of every size and start in sysfs and in a device-mapper table, whatever the device's own.
constexpr std::uint64_t kSector = 512;

// A device that shows its own bytes.
std::vector<Piece> own(dev_t number, std::uint64_t size) {
    return {Piece{size, 0, Backing{Backing::Kind::disk, number, 0, {}}, 0}};
}

// The table of the mapped device `number`, read through the driver's control node, which only root
// may open: nothing for anyone else, or for a table that maps otherwise than linearly.
std::optional<std::vector<Piece>> mappedLayer(dev_t number) {
    const Descriptor control(::open("/dev/mapper/control", O_RDWR | O_CLOEXEC));
    if (control.get() < 0) return std::nullopt;
    // dm_ioctl's own alignment; grown while the driver says the table does not fit.
    std::vector<std::uint64_t> buffer(2048);
    for (int attempt = 0; attempt < 4; ++attempt, buffer.assign(buffer.size() * 8, 0)) {
        const std::size_t size = buffer.size() * sizeof buffer.front();
        auto* io = reinterpret_cast<dm_ioctl*>(buffer.data());
        io->version[0] = DM_VERSION_MAJOR;
        io->data_size = static_cast<std::uint32_t>(size);
        io->data_start = sizeof(dm_ioctl);
        io->dev = number;
        io->flags = DM_STATUS_TABLE_FLAG;
        if (::ioctl(control.get(), DM_TABLE_STATUS, io) != 0) return std::nullopt;
        if ((io->flags & DM_BUFFER_FULL_FLAG) != 0) continue;
        const std::size_t end = std::min<std::size_t>(io->data_size, size);
        if (io->data_start > end) return std::nullopt;
        const char* data = reinterpret_cast<const char*>(buffer.data());
        return linearTable(std::string_view(data + io->data_start, end - io->data_start), io->target_count);
    }
    return std::nullopt;
}

}  // namespace

std::optional<LinearTarget> linearTarget(std::string_view parameters) {
    const auto blank = parameters.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    const auto device = deviceNumber(parameters.substr(0, blank));
    const auto start = wholeNumber<std::uint64_t>(parameters.substr(blank + 1));
    if (!device || !start) return std::nullopt;
    return LinearTarget{*device, *start};
}

std::optional<std::vector<Piece>> linearTable(std::string_view data, unsigned count) {
    std::vector<Piece> pieces;
    std::uint64_t sector = 0;
    std::size_t at = 0;
    for (unsigned i = 0; i < count; ++i) {
        dm_target_spec spec{};
        if (data.size() < sizeof spec || at > data.size() - sizeof spec) return std::nullopt;
        std::memcpy(&spec, data.data() + at, sizeof spec);
        const std::string_view type(spec.target_type, ::strnlen(spec.target_type, sizeof spec.target_type));
        std::string_view parameters = data.substr(at + sizeof spec);
        parameters = parameters.substr(0, parameters.find('\0'));
        const auto target = linearTarget(parameters);
        // The targets follow one another from the device's first sector, each where the driver
        // says the next begins (counted from the data's start).
        if (type != "linear" || !target || spec.sector_start != sector || spec.next <= at)
            return std::nullopt;
        pieces.push_back(Piece{spec.length * kSector, target->device, {}, target->startSector * kSector});
        sector += spec.length;
        at = spec.next;
    }
    return pieces;
}

std::vector<std::string> holdersOf(const std::string& name) {
    std::vector<std::string> holders;
    forEachEntry("/sys/class/block/" + name + "/holders", [&](std::string_view holder) {
        holders.emplace_back(holder);
        return true;
    });
    return holders;
}

BlockMap readBlockMap(LoopReader& reader) {
    BlockMap map;
    std::vector<BlockDevice> loops;
    std::map<dev_t, std::uint64_t> loopSizes;
    forEachEntry("/sys/class/block", [&](std::string_view entry) {
        const std::string name(entry);
        const std::string dir = "/sys/class/block/" + name;
        const auto sectors = wholeNumber<std::uint64_t>(readAttribute(dir + "/size"));
        if (!sectors || *sectors == 0) return true;
        const auto number = deviceNumber(readAttribute(dir + "/dev"));
        if (!number) return true;
        const std::uint64_t size = *sectors * kSector;
        map.names.emplace(*number, name);
        auto& layer = map.layers[*number];
        if (::access((dir + "/partition").c_str(), F_OK) == 0) {
            // The disk's directory holds the partition's.
            const auto start = wholeNumber<std::uint64_t>(readAttribute(dir + "/start"));
            const auto disk = deviceNumber(readAttribute(dir + "/../dev"));
            if (start && disk) {
                layer = {Piece{size, *disk, {}, *start * kSector}};
                map.disks.emplace(*number, *disk);
            }
        } else if (isLoop(*number)) {
            // A loop device's name is its node's; opened, the node is checked to be that device.
            loops.push_back(BlockDevice{*number, "/dev/" + name});
            loopSizes[*number] = size;
        } else if (::access((dir + "/dm").c_str(), F_OK) == 0) {
            layer = mappedLayer(*number);
            if (!layer) layer = own(*number, size);
        } else {
            layer = own(*number, size);
        }
        return true;
    });
    for (auto& [number, backing] : reader.backings(loops))
        map.layers[number] = {
            Piece{loopSizes[number], backing.device, std::move(backing.file), backing.offset}};
    return map;
}

}  // namespace diskutil
