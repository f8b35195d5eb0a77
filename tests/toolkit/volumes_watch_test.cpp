// What Linux says when a volume comes or goes, as the Linux backends read it: the names that come
// into and leave a volumes' root of our making, a link followed, and a root that is made, removed or
// pointed elsewhere while it is watched. The kernel queues each notice before the call that made
// the change returns, so each case reads them at once. No root needed.
#include "toolkit/volumes_watch.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using toolkit::VolumesWatch;

namespace {

// A directory of its own for each test, holding the root and whatever stands beside it.
class Scratch {
public:
    Scratch() {
        char pattern[] = "/tmp/volumes_watch_test.XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made != nullptr) dir_ = made;
    }
    ~Scratch() {
        std::error_code ignored;
        if (!dir_.empty()) fs::remove_all(dir_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    fs::path operator/(const std::string& name) const { return dir_ / name; }

private:
    fs::path dir_;
};

bool readable(int fd) {
    pollfd poll{fd, POLLIN, 0};
    return ::poll(&poll, 1, 0) == 1 && (poll.revents & POLLIN) != 0;
}

struct Seen {
    bool came = false;
    bool went = false;
    bool operator==(const Seen&) const = default;
};

Seen take(VolumesWatch& watch) {
    const VolumesWatch::Changes changes = watch.take();
    return {changes.came, changes.went};
}

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
    return out << "{came " << seen.came << ", went " << seen.went << "}";
}

}  // namespace

TEST(VolumesWatch, SaysWhetherANameCameIntoTheRootOrLeftIt) {
    using Change = std::function<void(const fs::path& root, const fs::path& beside)>;
    const struct {
        const char* name;
        std::vector<std::string> before{};  // in the root when the watch begins
        Change change{};
        Seen seen{};
    } cases[] = {
        {.name = "a volume's folder made",
         .change = [](const fs::path& root, const fs::path&) { fs::create_directory(root / "Clé USB"); },
         .seen = {.came = true}},
        {.name = "a volume's folder removed",
         .before = {"Clé USB"},
         .change = [](const fs::path& root, const fs::path&) { fs::remove(root / "Clé USB"); },
         .seen = {.went = true}},
        {.name = "a file made: the listing shows whatever stands there",
         .change = [](const fs::path& root,
                      const fs::path&) { std::fclose(std::fopen((root / "f").c_str(), "w")); },
         .seen = {.came = true}},
        {.name = "renamed in place",
         .before = {"A"},
         .change = [](const fs::path& root, const fs::path&) { fs::rename(root / "A", root / "B"); },
         .seen = {.came = true, .went = true}},
        {.name = "moved in",
         .change =
             [](const fs::path& root, const fs::path& beside) {
                 fs::create_directory(beside / "V");
                 fs::rename(beside / "V", root / "V");
             },
         .seen = {.came = true}},
        {.name = "moved out",
         .before = {"V"},
         .change = [](const fs::path& root, const fs::path& beside) { fs::rename(root / "V", beside / "V"); },
         .seen = {.went = true}},
        {.name = "a hidden name made and removed: the listing leaves it out",
         .change =
             [](const fs::path& root, const fs::path&) {
                 fs::create_directory(root / ".cache");
                 fs::remove(root / ".cache");
             },
         .seen = {}},
        {.name = "inside a volume's folder: not the root's own change",
         .before = {"V"},
         .change = [](const fs::path& root, const fs::path&) { fs::create_directory(root / "V" / "photos"); },
         .seen = {}},
        {.name = "a volume's folder changes its mode",
         .before = {"V"},
         .change =
             [](const fs::path& root, const fs::path&) {
                 fs::permissions(root / "V", fs::perms::owner_all, fs::perm_options::replace);
             },
         .seen = {}},
        {.name = "a burst: every change of it taken at once",
         .before = {"A"},
         .change =
             [](const fs::path& root, const fs::path&) {
                 for (const char* name : {"B", "C", "D"}) fs::create_directory(root / name);
                 fs::remove(root / "A");
             },
         .seen = {.came = true, .went = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        const fs::path root = scratch / "Volumes";
        const fs::path beside = scratch / "elsewhere";
        fs::create_directory(root);
        fs::create_directory(beside);
        for (const auto& name : c.before) fs::create_directory(root / name);
        VolumesWatch watch(root.string());
        ASSERT_GE(watch.descriptor(), 0);
        EXPECT_FALSE(readable(watch.descriptor()));  // nothing at rest
        c.change(root, beside);
        EXPECT_EQ(take(watch), c.seen);
        // All taken: nothing waits any more.
        EXPECT_FALSE(readable(watch.descriptor()));
        EXPECT_EQ(take(watch), Seen{});
    }
}

TEST(VolumesWatch, FollowsTheRootWhenItIsMadeRemovedOrPointedElsewhere) {
    const Seen both{.came = true, .went = true};
    const Seen came{.came = true};
    Scratch scratch;
    const fs::path root = scratch / "Volumes";
    VolumesWatch watch(root.string());
    ASSERT_GE(watch.descriptor(), 0);

    // Missing at first (our disk utility makes it on its first mount).
    fs::create_directory(root);
    EXPECT_EQ(take(watch), both);
    fs::create_directory(root / "A");
    EXPECT_EQ(take(watch), came);

    // Removed, and made again.
    fs::remove_all(root);
    EXPECT_EQ(take(watch), both);
    fs::create_directory(root);
    EXPECT_EQ(take(watch), both);
    fs::create_directory(root / "B");
    EXPECT_EQ(take(watch), came);

    // Replaced by a link to /media's stand-in, as our package lays it out: what it leads to is watched.
    const fs::path media = scratch / "media";
    fs::create_directory(media);
    fs::remove_all(root);
    fs::create_directory_symlink(media, root);
    EXPECT_EQ(take(watch), both);
    fs::create_directory(media / "PHOTOS");
    EXPECT_EQ(take(watch), came);

    // The link pointed elsewhere at once, as `ln -sfn` does it (a new link renamed over the old):
    // the old directory is no longer watched.
    const fs::path other = scratch / "other";
    fs::create_directory(other);
    fs::create_directory_symlink(other, scratch / "Volumes.new");
    fs::rename(scratch / "Volumes.new", root);
    EXPECT_EQ(take(watch), both);
    fs::create_directory(media / "Ignored");
    EXPECT_EQ(take(watch), Seen{});
    fs::create_directory(other / "Sauvegardes");
    EXPECT_EQ(take(watch), came);

    // What the link leads to moved away: said, and nothing is left watched there.
    fs::rename(other, scratch / "moved");
    EXPECT_EQ(take(watch), both);
    fs::create_directory(scratch / "moved" / "X");
    EXPECT_EQ(take(watch), Seen{});

    // Changes beside the root, in its parent, are not the root's.
    fs::create_directory(scratch / "Volumes2");
    EXPECT_EQ(take(watch), Seen{});
}

TEST(VolumesWatch, ItsDescriptorNeitherBlocksNorReachesAChildProcess) {
    Scratch scratch;
    fs::create_directory(scratch / "Volumes");
    VolumesWatch watch((scratch / "Volumes").string());
    const int fd = watch.descriptor();
    ASSERT_GE(fd, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(take(watch), Seen{});  // nothing waits: returns at once
}

TEST(VolumesWatch, APathThatNamesNoDirectoryWatchesNothing) {
    for (const char* root : {"", "Volumes", "/tmp/"}) {
        SCOPED_TRACE(root);
        VolumesWatch watch(root);
        EXPECT_EQ(watch.descriptor(), -1);
        EXPECT_EQ(take(watch), Seen{});
    }
}
