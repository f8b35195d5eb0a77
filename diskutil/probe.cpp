#include "diskutil/probe.hpp"

#include <blkid/blkid.h>

#include <cerrno>
#include <memory>

namespace diskutil {

namespace {

struct ProbeFree {
    void operator()(blkid_struct_probe* probe) const { blkid_free_probe(probe); }
};

std::string probeValue(blkid_probe probe, const char* name) {
    const char* data = nullptr;
    if (blkid_probe_lookup_value(probe, name, &data, nullptr) != 0 || !data) return {};
    return data;
}

}  // namespace

ProbeResult probeDevice(int fd) {
    ProbeResult result;
    std::unique_ptr<blkid_struct_probe, ProbeFree> probe{blkid_new_probe()};
    if (!probe) {
        result.error = ENOMEM;
        return result;
    }
    errno = 0;
    if (blkid_probe_set_device(probe.get(), fd, 0, 0) != 0) {
        result.error = errno != 0 ? errno : EIO;
        return result;
    }
    const blkid_loff_t size = blkid_probe_get_size(probe.get());
    if (size > 0) result.size = static_cast<std::uint64_t>(size);

    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(
        probe.get(), BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE | BLKID_SUBLKS_UUID | BLKID_SUBLKS_USAGE);
    switch (blkid_do_safeprobe(probe.get())) {
        case 0:
            result.outcome = ProbeResult::Outcome::found;
            break;
        case 1:
            result.outcome = ProbeResult::Outcome::nothing;
            return result;
        case -2:
            result.outcome = ProbeResult::Outcome::ambivalent;
            return result;
        default:
            result.error = errno;
            return result;
    }
    result.probe.type = probeValue(probe.get(), "TYPE");
    result.probe.label = probeValue(probe.get(), "LABEL");
    result.probe.uuid = probeValue(probe.get(), "UUID");
    result.probe.usage = probeValue(probe.get(), "USAGE");
    return result;
}

}  // namespace diskutil
