// The test process that udisks_stack_test kills: as root, in a private mount namespace, an ext4
// volume "DDTEST1" on a loop device of its own, the udisks stack, and the volume mounted by the
// test user through udisksctl. Then one line on stdout,
//   ready NODE IMAGE STACK-DIRECTORY MOUNT-NAMESPACE PID...
// (the stack's processes), and it waits to be killed. A line "skipped: why" when the stack cannot
// run here; "failed: why" and status 1 on any other failure.
#include "process/shell.hpp"
#include "tests/support/directory.hpp"
#include "tests/support/loop_device.hpp"
#include "tests/support/private_mounts.hpp"
#include "tests/udisks/stack.hpp"

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>

namespace {

int failed(const std::string& why) {
    std::cout << "failed: " << why << std::endl;
    return 1;
}

}  // namespace

int main() {
    if (const std::string& failure = privateNamespaceFailure(); !failure.empty()) return failed(failure);
    const TempDir images{"udisks-stack-child"};
    const std::string image = images.path() + "/volume.img";
    const auto made =
        shell("/sbin/mkfs.ext4", {"-q", "-F", "-O", "^has_journal", "-L", "DDTEST1", image, "4M"});
    if (made.status != 0) return failed("mkfs.ext4: " + made.output);
    const LoopDevice loop(image);
    if (!loop.ok()) return failed(loop.error());
    UdisksStack stack({.devices = {loop.path()}, .udevRules = {UdisksStack::kSharedRule}});
    if (!stack.skipReason().empty()) {
        std::cout << "skipped: " << stack.skipReason() << std::endl;
        return 0;
    }
    if (!stack.running()) return failed(stack.error());
    const auto mounted = stack.runAsUser({"udisksctl", "mount", "-b", loop.path(), "--no-user-interaction"});
    if (mounted.status != 0) return failed(mounted.output);
    std::cout << "ready " << loop.path() << ' ' << image << ' ' << stack.directory() << ' '
              << std::filesystem::read_symlink("/proc/self/ns/mnt").string();
    for (const auto& [name, pid] : stack.pids()) std::cout << ' ' << pid;
    std::cout << std::endl;
    for (;;) ::pause();
}
