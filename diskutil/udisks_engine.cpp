// The udisks2 engine: udisksd mounts and unmounts, for any user that polkit lets, root included, so
// that the desktop sees one consistent state. What a disk holds is what udisksd read of it.
#include "diskutil/engine.hpp"
#include "diskutil/udisks.hpp"

#include <unistd.h>

#include <cerrno>

namespace diskutil {

namespace {

// polkit's ids of the rights that udisksd asks for.
constexpr std::string_view kMountSystem = "org.freedesktop.udisks2.filesystem-mount-system";
constexpr std::string_view kMount = "org.freedesktop.udisks2.filesystem-mount";
constexpr std::string_view kMountOtherSeat = "org.freedesktop.udisks2.filesystem-mount-other-seat";
constexpr std::string_view kUnmountOthers = "org.freedesktop.udisks2.filesystem-unmount-others";
constexpr std::string_view kLoopModifyOthers = "org.freedesktop.udisks2.loop-modify-others";

// A refusal of polkit's, named by the right that was asked for.
Failure withRight(Failure failure, std::string_view action) {
    if (failure.cause == Failure::Cause::notAuthorized) failure.action = action;
    return failure;
}

// The right that udisksd asks polkit for to mount `block` for this user, chosen as udisksd chooses
// it: its refusal names none ("Not authorized to perform operation"), and polkit answers udisksd
// alone. A loop device that the user set up (or a partition of one) takes the plain right; any
// other, on a system device (HintSystem) the "-system" one, and on a removable drive at another
// seat than the user's active one (where logind runs) the "-other-seat" one.
std::string_view mountRight(const Udisks& udisks, const UdisksBlock& block) {
    const uid_t user = ::geteuid();
    if (udisks.setupBy(block) == user) return kMount;
    if (block.hintSystem) return kMountSystem;
    if (!udisks.onUserSeat(block, user)) return kMountOtherSeat;
    return kMount;
}

// A device that udisksd did not list when this connected.
Failure unknownToUdisks() {
    return Failure{Failure::Cause::unknownToService, ENODEV, {}, {}};
}

class AutoclearBack final : public AttachGuard {
public:
    AutoclearBack(Udisks& udisks, UdisksBlock block) : udisks_(udisks), block_(std::move(block)) {}
    ~AutoclearBack() override {
        if (!kept_) (void)udisks_.setAutoclear(block_, true);
    }
    void keep() override { kept_ = true; }

private:
    Udisks& udisks_;
    UdisksBlock block_;
    bool kept_ = false;
};

// What udisksd said of each device when this connected.
class PublishedSignatures final : public SignatureReading {
public:
    explicit PublishedSignatures(const Udisks& udisks) : udisks_(udisks) {}
    std::map<dev_t, Signature> read(const std::vector<BlockDevice>& devices) override {
        std::map<dev_t, Signature> found;
        for (const auto& device : devices)
            if (const UdisksBlock* block = udisks_.block(device.number))
                found[device.number] = Signature{block->idType, block->idLabel, block->idUuid};
        return found;
    }

private:
    const Udisks& udisks_;
};

class Untouched final : public AttachGuard {
public:
    void keep() override {}
};

class UdisksEngine final : public Engine {
public:
    explicit UdisksEngine(std::unique_ptr<Udisks> udisks) : udisks_(std::move(udisks)) {}

    Probe probe(const BlockDevice& device) override {
        const UdisksBlock* block = udisks_->block(device.number);
        if (!block) return Probe{0, unknownToUdisks()};
        if (block->idUsage.empty() && block->idType.empty()) return Probe{block->size, Contents{}};
        // udisksd offers to mount only what it found a file system on.
        return Probe{block->size, Contents{Contents::Found::one, block->idType, block->idLabel, block->idUuid,
                                           block->idUsage, block->hasFilesystem}};
    }

    std::unique_ptr<SignatureReading> signatureReading() override {
        return std::make_unique<PublishedSignatures>(*udisks_);
    }

    // udisksd waits for udev to see the device, which the device's own lock would hold back.
    Result<DeviceLock> lockDevice(const BlockDevice&) override { return DeviceLock(); }

    bool throughService() const override { return true; }

    // udisksd mounts shared volumes in /media, with the package's udev rule.
    std::optional<std::string> ownVolumesDirectory() const override { return "/media"; }

    Result<std::unique_ptr<AttachGuard>> keepAttached(const Volume& volume) override {
        const UdisksBlock* block = udisks_->block(volume.device.number);
        if (!block) return unknownToUdisks();
        if (!block->isLoop || !block->autoclear)
            return std::unique_ptr<AttachGuard>(std::make_unique<Untouched>());
        if (auto cleared = udisks_->setAutoclear(*block, false); !cleared)
            return withRight(cleared.failure(), kLoopModifyOthers);
        return std::unique_ptr<AttachGuard>(std::make_unique<AutoclearBack>(*udisks_, *block));
    }

    Result<void> unmount(const Volume& volume) override {
        const UdisksBlock* block = udisks_->block(volume.device.number);
        if (!block) return unknownToUdisks();
        auto done = udisks_->unmount(*block);
        if (done) return done;
        return withRight(done.failure(), kUnmountOthers);
    }

    Result<std::string> mount(const BlockDevice& device, const Contents&, const VolumesRoot&) override {
        const UdisksBlock* block = udisks_->block(device.number);
        if (!block) return unknownToUdisks();
        auto mounted = udisks_->mount(*block);
        if (!mounted) return withRight(mounted.failure(), mountRight(*udisks_, *block));
        return mounted;
    }

    Result<void> mountAgain(const Volume& volume, unsigned long) override {
        // udisksd mounts a device one way, the whole of its file system, where it chooses.
        const UdisksBlock* block = udisks_->block(volume.device.number);
        if (!block) return unknownToUdisks();
        auto mounted = udisks_->mount(*block);
        if (!mounted) return withRight(mounted.failure(), mountRight(*udisks_, *block));
        return {};
    }

private:
    std::unique_ptr<Udisks> udisks_;
};

}  // namespace

Result<std::unique_ptr<Engine>> udisksEngine() {
    auto udisks = Udisks::connect();
    if (!udisks) return udisks.failure();
    return std::unique_ptr<Engine>(std::make_unique<UdisksEngine>(std::move(*udisks)));
}

}  // namespace diskutil
