/*
 * Reads a device's size and its superblock signature through libblkid: probeDevice builds a probe
 * over the caller's descriptor, reads the size, then runs a safe probe and turns its outcome into
 * a Probe whose contents hold either what was found or a system failure.
 */
#include "diskutil/probe.hpp"

#include <blkid/blkid.h>

#include <cerrno>
#include <memory>

namespace diskutil {

namespace {

// Lets the unique_ptr free the probe on every return path of probeDevice.
struct ProbeFree {
    void operator()(blkid_struct_probe* probe) const { blkid_free_probe(probe); }
};

std::string probeValue(blkid_probe probe, const char* name) {
    const char* data = nullptr;
    // A failed lookup and a lookup that leaves `data` null both give an empty string.
    if (blkid_probe_lookup_value(probe, name, &data, nullptr) != 0 || !data) return {};
    return data;
}

// What a probe that found no single signature tells: that alone.
Contents only(Contents::Found found) {
    Contents contents;
    contents.found = found;
    return contents;
}

}  // namespace

Probe probeDevice(int fd) {
    std::unique_ptr<blkid_struct_probe, ProbeFree> probe{blkid_new_probe()};
    if (!probe) return Probe{0, systemFailure(ENOMEM)};
    // Cleared first so that a failure which sets no errno is reported as EIO rather than as an
    // error left over from an earlier call.
    errno = 0;
    if (blkid_probe_set_device(probe.get(), fd, 0, 0) != 0)
        return Probe{0, systemFailure(errno != 0 ? errno : EIO)};
    const blkid_loff_t size = blkid_probe_get_size(probe.get());
    // A zero or negative size from libblkid becomes 0, the value Probe uses for a size that could
    // not be read.
    const std::uint64_t bytes = size > 0 ? static_cast<std::uint64_t>(size) : 0;

    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(
        probe.get(), BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE | BLKID_SUBLKS_UUID | BLKID_SUBLKS_USAGE);
    // 1 means no signature and -2 means several that contradict each other; the size read above is
    // kept in every outcome.
    switch (blkid_do_safeprobe(probe.get())) {
        case 0:
            break;
        case 1:
            return Probe{bytes, only(Contents::Found::nothing)};
        case -2:
            return Probe{bytes, only(Contents::Found::several)};
        default:
            return Probe{bytes, systemFailure(errno)};
    }
    // The last field marks what was found as mountable.
    return Probe{bytes, Contents{Contents::Found::one, probeValue(probe.get(), "TYPE"),
                                 probeValue(probe.get(), "LABEL"), probeValue(probe.get(), "UUID"),
                                 probeValue(probe.get(), "USAGE"), true}};
}

}  // namespace diskutil
