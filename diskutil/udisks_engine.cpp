// The udisks2 engine: udisksd mounts and unmounts, for any user that polkit lets, root included, so
// that the desktop sees one consistent state. What a disk holds is what udisksd read of it.
#include "diskutil/engine.hpp"
#include "diskutil/udisks.hpp"

#include <cerrno>

namespace diskutil {

namespace {

// polkit's ids of the rights that udisksd asks for.
constexpr std::string_view kMountSystem = "org.freedesktop.udisks2.filesystem-mount-system";
constexpr std::string_view kMount = "org.freedesktop.udisks2.filesystem-mount";
constexpr std::string_view kUnmountOthers = "org.freedesktop.udisks2.filesystem-unmount-others";
constexpr std::string_view kLoopModifyOthers = "org.freedesktop.udisks2.loop-modify-others";

// A refusal of polkit's, named by the right that was asked for.
Failure withRight(Failure failure, std::string_view action) {
    if (failure.cause == Failure::Cause::notAuthorized) failure.action = action;
    return failure;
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

    std::map<dev_t, std::string> uuids(const std::vector<BlockDevice>& devices) override {
        std::map<dev_t, std::string> found;
        for (const auto& device : devices)
            if (const UdisksBlock* block = udisks_->block(device.number); block && !block->idUuid.empty())
                found[device.number] = block->idUuid;
        return found;
    }

    // udisksd waits for udev to see the device, which the device's own lock would hold back.
    Result<DeviceLock> lockDevice(const BlockDevice&) override { return DeviceLock(); }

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
        if (!mounted) return withRight(mounted.failure(), block->hintSystem ? kMountSystem : kMount);
        return mounted;
    }

    Result<void> mountAgain(const Volume& volume, unsigned long) override {
        // udisksd mounts a device one way, the whole of its file system, where it chooses.
        const UdisksBlock* block = udisks_->block(volume.device.number);
        if (!block) return unknownToUdisks();
        auto mounted = udisks_->mount(*block);
        if (!mounted) return withRight(mounted.failure(), block->hintSystem ? kMountSystem : kMount);
        return {};
    }

private:
    std::unique_ptr<Udisks> udisks_;
};

}  // namespace

std::unique_ptr<Engine> udisksEngine() {
    auto udisks = Udisks::connect();
    if (!udisks) return nullptr;
    return std::make_unique<UdisksEngine>(std::move(udisks));
}

}  // namespace diskutil
