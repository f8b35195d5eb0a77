// What a Linux backend's workspace hears of the volumes, as each backend's suite tries it through its
// own event loop: as root, with a tmpfs of this process's own on /Volumes, folders made and removed
// there reach the observers of the workspace's notification center, a burst of them once, and nothing
// comes at rest or once the last observer has gone. The same steps on every Linux backend.
#pragma once

#include "base/contract.hpp"
#include "tests/support/private_mounts.hpp"
#include "tests/toolkit/loop_driver.hpp"
#include "tests/toolkit/targets.hpp"
#include "toolkit/toolkit.hpp"

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace volume_notices {

// Every suite that includes this enters a mount namespace of its own before any thread exists, so
// that the toolkit's threads share it (and nothing happens without root).
inline const std::string& namespaceFailure = privateNamespaceFailure();

// A tmpfs of this namespace's own on /Volumes for the length of a test; `failure` says why not.
class PrivateVolumes {
public:
    PrivateVolumes() {
        if (!namespaceFailure.empty()) {
            failure = namespaceFailure;
            return;
        }
        // Made on the machine when it is missing, as the disk utility does on its first mount.
        if (::mkdir(root.c_str(), 0755) != 0 && errno != EEXIST) {
            failure = "mkdir " + root + ": " + std::strerror(errno);
            return;
        }
        failure = mounts_.tmpfs(root, "mode=755");
    }
    const std::string root{macos::kVolumesRoot};
    std::string failure;

private:
    Mounts mounts_;
};

inline std::string path(const std::string& name) {
    return macos::mountPath(name);
}

inline void make(const std::string& name) {
    EXPECT_EQ(::mkdir(path(name).c_str(), 0755), 0) << name << ": " << std::strerror(errno);
}

inline void remove(const std::string& name) {
    EXPECT_EQ(::rmdir(path(name).c_str()), 0) << name << ": " << std::strerror(errno);
}

// How many of this process's descriptors are the kernel's file system notices (inotify): the
// toolkit may open others of its own meanwhile.
inline std::size_t noticeDescriptors() {
    std::size_t count = 0;
    for (const int fd : openDescriptors()) {
        char target[64] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t size = ::readlink(link.c_str(), target, sizeof target - 1);
        if (size > 0 && std::string(target, static_cast<std::size_t>(size)) == "anon_inode:inotify") ++count;
    }
    return count;
}

inline toolkit::NotificationCenter& center() {
    return toolkit::Workspace::sharedWorkspace().notificationCenter();
}

// A folder made reaches the observers of the mount notification, one removed those of the unmount,
// an observer of both hears each; a burst of changes in one turn of the loop reaches an observer
// once; nothing comes at rest.
inline void comeAndGoReachTheirObservers() {
    using namespace toolkit;
    auto mounts = std::make_shared<Counter>();
    auto unmounts = std::make_shared<Counter>();
    auto both = std::make_shared<DerivedCounter>();
    center().addObserver(mounts, selector(&Counter::hit), WorkspaceDidMountNotification);
    center().addObserver(unmounts, selector(&Counter::hit), WorkspaceDidUnmountNotification);
    center().addObserver(both, selector(&DerivedCounter::other), WorkspaceDidMountNotification);
    center().addObserver(both, selector(&DerivedCounter::other), WorkspaceDidUnmountNotification);

    LoopScript script;
    script.steps = {
        turnsFor(0.3),
        once([&] {
            EXPECT_EQ(mounts->hits + unmounts->hits + both->others, 0) << "something came at rest";
            make("Clé USB");
        }),
        until([&] { return mounts->hits == 1 && both->others == 1; }),
        once([&] {
            EXPECT_EQ(unmounts->hits, 0);
            remove("Clé USB");
        }),
        until([&] { return unmounts->hits == 1 && both->others == 2; }),
        once([&] {
            EXPECT_EQ(mounts->hits, 1);
            make("A");
            make("B");
            make("C");
            remove("A");
            EXPECT_EQ(::rename(path("B").c_str(), path("D").c_str()), 0);
        }),
        until([&] { return both->others == 3; }),
        turnsFor(0.5),
        once([&] {
            EXPECT_EQ(both->others, 3) << "a burst reached its observer more than once";
            EXPECT_EQ(mounts->hits, 2);
            EXPECT_EQ(unmounts->hits, 2);
            stopLoop(script);
        }),
    };
    EXPECT_EQ(runScript(Application::sharedApplication(), script), 0);
    EXPECT_TRUE(script.stoppedByScript);
    EXPECT_FALSE(script.watchdogFired) << "stuck at step " << script.next;
    for (const Object* observer : {static_cast<Object*>(mounts.get()), static_cast<Object*>(unmounts.get()),
                                   static_cast<Object*>(both.get())})
        center().removeObserver(*observer);
}

// While an observer is there the workspace holds one descriptor of the kernel's notices; once the
// last observer has gone, it is closed and nothing reaches the observer.
inline void nothingOnceTheLastObserverHasGone() {
    using namespace toolkit;
    const std::size_t before = noticeDescriptors();
    auto observer = std::make_shared<Counter>();
    center().addObserver(observer, selector(&Counter::hit), WorkspaceDidMountNotification);
    center().addObserver(observer, selector(&Counter::hit), WorkspaceDidUnmountNotification);
    EXPECT_EQ(noticeDescriptors(), before + 1);
    center().removeObserver(*observer);
    EXPECT_EQ(noticeDescriptors(), before);

    LoopScript script;
    script.steps = {
        once([] { make("Clé USB"); }),
        turnsFor(0.5),
        once([&] { stopLoop(script); }),
    };
    runScript(Application::sharedApplication(), script);
    EXPECT_FALSE(script.watchdogFired);
    EXPECT_EQ(observer->hits, 0);

    // An observer that went without a word gets nothing either.
    auto gone = std::make_shared<Counter>();
    center().addObserver(gone, selector(&Counter::hit), WorkspaceDidMountNotification);
    std::weak_ptr<Counter> watch = gone;
    EXPECT_EQ(noticeDescriptors(), before + 1);
    gone.reset();
    // Once the notice of it comes, the observer is found gone and the descriptor closed.
    script.steps = {
        once([] { make("Photos"); }),
        until([&] { return noticeDescriptors() == before; }),
        once([&] { stopLoop(script); }),
    };
    runScript(Application::sharedApplication(), script);  // must not crash
    EXPECT_FALSE(script.watchdogFired) << "the descriptor stayed open";
    EXPECT_TRUE(watch.expired());
}

}  // namespace volume_notices

// In a test body: what follows runs with a private /Volumes, or the test is skipped with the reason.
#define PRIVATE_VOLUMES_OR_SKIP(volumes)    \
    volume_notices::PrivateVolumes volumes; \
    if (!volumes.failure.empty()) GTEST_SKIP() << volumes.failure
