// A thousand disconnect and reconnect round trips on a real ext4 volume on a loop device, through
// the real controller, the real runner and the built disk utility, as root in a mount namespace of
// this process alone. Afterwards the volume's file is intact, and the process holds the same
// descriptors, no child and no more memory than a generous bound allows.
#include "actions/actions.hpp"
#include "process/shell.hpp"
#include "tests/actions/controller.hpp"
#include "tests/support/bytes.hpp"
#include "tests/support/engines.hpp"
#include "tests/support/fake_runner.hpp"
#include "tests/support/loop_device.hpp"
#include "tests/support/private_mounts.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define DD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DD_ASAN 1
#endif
#endif
#ifdef DD_ASAN
// From the sanitizer's allocator interface, whose header GCC does not ship.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace fs = std::filesystem;

namespace {

// Before main, while this process has a single thread: Qt's threads and every child inherit it.
const std::string kNamespaceFailure = enterPrivateMountNamespace();

constexpr int kRoundTrips = 1000;
constexpr int kWarmRounds = 100;
constexpr long kMemoryBound = 8L << 20;
const std::string kName = "Soak";
const std::string kFile = "/Volumes/" + kName + "/donn\u00E9es.bin";

std::uint64_t checksum(const std::string& bytes) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const unsigned char byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

// What the process holds. Under AddressSanitizer freed memory waits in a quarantine that is counted
// as resident, so there the allocator's own count of live bytes tells a leak instead.
long memoryInUse() {
#ifdef DD_ASAN
    return static_cast<long>(__sanitizer_get_current_allocated_bytes());
#else
    long pages = 0;
    long resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
#endif
}

}  // namespace

TEST(Soak, AThousandRoundTripsOnARealVolumeLeaveNothingBehind) {
    if (!kNamespaceFailure.empty()) GTEST_SKIP() << kNamespaceFailure;
    if (const std::string missing = loopVolumesMissing(); !missing.empty()) GTEST_SKIP() << missing;
    useKernelEngine();

    // Declared in this order, undone in the reverse one: the volume and the disk utility first,
    // then the loop device, then the tmpfs that holds its image.
    Mounts base;
    // Read before /tmp turns private: the build tree may lie under it.
    const std::optional<std::string> diskutil = bytesOf(DD_DISKUTIL);
    ASSERT_TRUE(diskutil) << DD_DISKUTIL;
    ASSERT_EQ(base.tmpfs("/tmp", "mode=1777,size=128m"), "");
    const std::string image = "/tmp/soak.img";
    const CommandResult made = shell("/sbin/mkfs.ext4", {"-q", "-F", "-L", kName, image, "16M"});
    ASSERT_EQ(made.status, 0) << made.output;
    LoopDevice loop(image);
    ASSERT_TRUE(loop.ok()) << loop.error();

    Mounts mounts;
    // /Volumes is the disk utility's own mount root: made empty on the host if it is missing, as
    // the disk utility does on its first mount. Only this namespace sees the tmpfs laid on it.
    ASSERT_TRUE(fs::is_directory("/Volumes") || fs::create_directory("/Volumes"));
    ASSERT_EQ(mounts.tmpfs("/Volumes", "mode=0755,size=1m"), "");
    ASSERT_EQ(makeLayer("/tmp/sbin"), "");
    putBytes("/tmp/sbin/upper/diskutil", *diskutil);
    ASSERT_EQ(::chmod("/tmp/sbin/upper/diskutil", 0755), 0);
    ASSERT_EQ(mounts.overlay("/usr/sbin", "/tmp/sbin"), "");

    const CommandResult mounted = shell("/usr/sbin/diskutil", {"mount", loop.path()});
    ASSERT_EQ(mounted.status, 0) << mounted.output;
    std::string content(1 << 20, '\0');
    std::mt19937_64 random(20240611);
    for (char& byte : content) byte = static_cast<char>(random());
    {
        std::ofstream out(kFile, std::ios::binary);
        ASSERT_TRUE(out.write(content.data(), static_cast<std::streamsize>(content.size())).flush());
    }
    const std::uint64_t expected = checksum(content);
    FICHIER = "/tmp/deconnexion-disque.dernier";
    const std::string memo = loop.path() + "|" + kName;
    const std::string disconnected =
        "\u23CF \u00AB " + kName + " \u00BB d\u00E9connect\u00E9 (reste branch\u00E9)";
    const std::string reconnected = "\U0001F50C \u00AB " + kName + " \u00BB reconnect\u00E9";

    Controller controller(shell);
    controller.actions.rafraichir();
    ASSERT_EQ(controller.popup->itemTitles(), std::vector<std::string>{kName});
    const std::set<int> descriptors = openDescriptors();
    ASSERT_FALSE(childLeft());

    long warm = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 1; round <= kRoundTrips; ++round) {
        SCOPED_TRACE("round trip " + std::to_string(round));
        controller.popup->selectItemWithTitle(kName);
        controller.actions.deconnecter();
        ASSERT_EQ(controller.label->stringValue(), disconnected);
        ASSERT_EQ(bytesOf(FICHIER), memo);
        ASSERT_EQ(controller.popup->itemTitles(), (std::vector<std::string>{kPlaceholder, kName + kMarker}));
        ASSERT_FALSE(fs::exists(kFile));

        controller.actions.reconnecter();
        ASSERT_EQ(controller.label->stringValue(), reconnected);
        ASSERT_EQ(bytesOf(FICHIER), std::nullopt);
        ASSERT_EQ(controller.popup->itemTitles(), std::vector<std::string>{kName});
        if (round == kWarmRounds) warm = memoryInUse();
    }
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    const long grown = memoryInUse() - warm;
    // Told, not asserted: how long a round trip takes on this machine.
    std::printf("%d round trips in %.1f s (%.1f ms each); memory grew by %ld KiB after round %d\n",
                kRoundTrips, spent.count(), spent.count() * 1000 / kRoundTrips, grown / 1024, kWarmRounds);
    RecordProperty("milliseconds_per_round_trip", std::to_string(spent.count() * 1000 / kRoundTrips));

    EXPECT_LT(grown, kMemoryBound);
    EXPECT_EQ(openDescriptors(), descriptors) << "a descriptor was left open";
    EXPECT_FALSE(childLeft()) << "a child was left behind";
    EXPECT_TRUE(loop.attached()) << "the drive stays attached";
    const std::optional<std::string> after = bytesOf(kFile);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->size(), content.size());
    EXPECT_EQ(checksum(*after), expected);
    FICHIER.clear();
}
