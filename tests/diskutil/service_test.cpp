// The disk utility through a udisksd that stalls, ends mid-call or answers what udisksd never gives:
// a stand-in of the test's own (tests/diskutil/fake_udisks.py) that owns org.freedesktop.UDisks2 on
// a bus of the test's own, run by the built program as root on ext4 volumes on loop devices. Each
// failure is said in French and names the service; a call that broke is judged by what the tables
// show; and root never mounts by itself while a udisksd is there. As root in a private mount
// namespace; skipped otherwise.
#include "diskutil/texts.hpp"
#include "process/shell.hpp"
#include "tests/diskutil/device_node.hpp"
#include "tests/support/directory.hpp"
#include "tests/support/exit_status.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/volumes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kDiskutil = DD_DISKUTIL;
const std::string kFakeUdisks = DD_FAKE_UDISKS;

bool waitUntil(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        ::usleep(20'000);
    }
    return true;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// How the stand-in answers each of udisksd's calls that the disk utility makes.
struct Behaviour {
    std::string list = "ok";
    std::string mount = "ok";
    std::string unmount = "ok";
    std::string autoclear = "ok";
    std::string hintSystem = "";  // HintSystem as a string, when given: a type udisksd never gives
};

}  // namespace

// A bus of the test's own, the stand-in on it, and the disk utility pointed at it.
class Service : public Volumes {
protected:
    void SetUp() override {
        Volumes::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        socket_ = scratch_.path() + "/bus";
        std::ofstream(scratch_.path() + "/bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><listen>unix:path="
            << socket_
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
               "<allow own=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy>"
               "</busconfig>\n";
        bus_ = std::make_unique<Background>(
            "/usr/bin/dbus-daemon",
            std::vector<std::string>{"--config-file=" + scratch_.path() + "/bus.conf", "--nofork",
                                     "--nopidfile"},
            scratch_.path() + "/bus.log");
        ASSERT_TRUE(waitUntil([&] { return fs::exists(socket_) || !bus_->running(); })) << bus_->output();
        ASSERT_TRUE(bus_->running()) << bus_->output();
    }

    void TearDown() override {
        service_.reset();
        bus_.reset();
        Volumes::TearDown();
    }

    // The stand-in, serving `loop` (to be mounted at /Volumes/<label>) as `behaviour` says.
    void serve(const LoopDevice& loop, const std::string& label, const Behaviour& behaviour) {
        struct stat st {};
        ASSERT_EQ(::stat(loop.path().c_str(), &st), 0);
        std::ofstream config(scratch_.path() + "/fake.json");
        config << "{\"log\": \"" << log() << "\", \"list\": \"" << behaviour.list << "\", \"mount\": \""
               << behaviour.mount << "\", \"unmount\": \"" << behaviour.unmount << "\", \"autoclear\": \""
               << behaviour.autoclear << "\", \"devices\": [{\"node\": \"" << loop.path()
               << "\", \"number\": " << st.st_rdev << ", \"label\": \"" << label << "\", \"mount_at\": \""
               << mountPath(label) << "\", \"properties\": {";
        if (!behaviour.hintSystem.empty()) config << "\"HintSystem\": \"" << behaviour.hintSystem << "\"";
        config << "}}]}\n";
        config.close();
        service_.reset();
        service_ = std::make_unique<Background>(
            "/usr/bin/python3",
            std::vector<std::string>{kFakeUdisks, "unix:path=" + socket_, scratch_.path() + "/fake.json"},
            scratch_.path() + "/fake-" + std::to_string(++served_) + ".log");
        ASSERT_TRUE(waitUntil(
            [&] { return service_->output().find("ready") != std::string::npos || !service_->running(); }));
        ASSERT_TRUE(service_->running()) << service_->output();
    }

    // The built disk utility on the test's bus: its status, its last line, all it said.
    CommandResult run(const std::vector<std::string>& arguments) const {
        std::vector<std::string> line = {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + socket_, kDiskutil};
        line.insert(line.end(), arguments.begin(), arguments.end());
        return shell("/usr/bin/env", line);
    }

    std::string log() const { return scratch_.path() + "/calls"; }
    std::string calls() const { return fileText(log()); }

    TempDir scratch_{"service"};
    std::string socket_;
    std::unique_ptr<Background> bus_;
    std::unique_ptr<Background> service_;
    int served_ = 0;  // each stand-in says it is ready in a file of its own
};

// udisksd ends after it did the work, before it answered: the tables say the work is done, and so
// does the disk utility.
TEST_F(Service, AServiceThatEndsMidCallIsJudgedByWhatItDid) {
    const LoopDevice& loop = volume("FIN");
    serve(loop, "FIN", {.mount = "exit"});
    const auto mounted = run({"mount", loop.path()});
    EXPECT_THAT(mounted, ExitsWith(0));
    EXPECT_THAT(mounted, EndsOn(diskutil::texts::mounted("/Volumes/FIN")));
    EXPECT_EQ(mountSource(mountPath("FIN")), loop.path());
    ASSERT_TRUE(waitUntil([&] { return !service_->running(); }));

    serve(loop, "FIN", {.unmount = "exit"});
    const auto unmounted = run({"unmount", "/Volumes/FIN"});
    EXPECT_THAT(unmounted, ExitsWith(0));
    EXPECT_THAT(unmounted, EndsOn(diskutil::texts::unmounted("FIN", loop.path())));
    EXPECT_EQ(mountSource(mountPath("FIN")), "");
    EXPECT_TRUE(loop.attached());
}

// udisksd never answers: each call costs its bound, and once one has passed it, nothing more is
// asked (the loop device's auto-clear is not set back); root does not mount by itself beside it.
TEST_F(Service, AServiceThatNeverAnswersCostsOneBoundAndRootDoesNotMountBesideIt) {
    const LoopDevice& loop = volume("BLOQUE");
    serve(loop, "BLOQUE", {.list = "stall"});
    const auto listed = run({"mount", loop.path()});
    EXPECT_THAT(listed, ExitsWith(1));
    EXPECT_THAT(listed, EndsOn(diskutil::texts::kServiceTimedOut));
    EXPECT_EQ(mountSource(mountPath("BLOQUE")), "") << "root mounted it by itself";

    serve(loop, "BLOQUE", {.unmount = "stall"});
    ASSERT_THAT(run({"mount", loop.path()}), ExitsWith(0));
    const auto before = calls();
    const auto unmounted = run({"unmount", "/Volumes/BLOQUE"});
    EXPECT_THAT(unmounted, ExitsWith(1));
    EXPECT_THAT(unmounted, EndsOn(diskutil::texts::kServiceTimedOut));
    EXPECT_EQ(mountSource(mountPath("BLOQUE")), loop.path());
    EXPECT_EQ(calls().substr(before.size()),
              "GetManagedObjects\nSetAutoclear " + loop.path() + " false\nUnmount " + loop.path() + "\n");
}

// What udisksd never answers: a property of another type is passed over, the rest of the answer
// stands and the engine works (root's mount goes through it); an answer of another shape, or a
// word that the tables belie, is the service's failure, said so.
TEST_F(Service, WhatUdisksdNeverAnswersIsSaidAsTheServicesFailure) {
    const LoopDevice& loop = volume("TYPE");
    struct Case {
        const char* what;
        Behaviour behaviour = {};
        std::vector<std::string> arguments;
        int status = 1;
        std::string line;
        bool mountedAfter = false;
    };
    const Case cases[] = {
        {.what = "HintSystem as a string",
         .behaviour = {.hintSystem = "oui"},
         .arguments = {"mount", loop.path()},
         .status = 0,
         .line = diskutil::texts::mounted("/Volumes/TYPE"),
         .mountedAfter = true},
        {.what = "Unmount says done and does nothing",
         .behaviour = {.unmount = "lie"},
         .arguments = {"unmount", "/Volumes/TYPE"},
         .line = std::string(diskutil::texts::kServiceDidNotUnmount),
         .mountedAfter = true},
        {.what = "Unmount answered",
         .arguments = {"unmount", "/Volumes/TYPE"},
         .status = 0,
         .line = diskutil::texts::unmounted("TYPE", loop.path())},
        {.what = "the list of another shape",
         .behaviour = {.list = "wrong-type"},
         .arguments = {"mount", loop.path()},
         .line = std::string(diskutil::texts::kServiceUnreadable)},
        {.what = "Mount answers another type",
         .behaviour = {.mount = "wrong-type"},
         .arguments = {"mount", loop.path()},
         .line = std::string(diskutil::texts::kServiceUnreadable)},
        {.what = "Mount says done and does nothing",
         .behaviour = {.mount = "lie"},
         .arguments = {"mount", loop.path()},
         .line = std::string(diskutil::texts::kServiceDidNotMount)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        serve(loop, "TYPE", c.behaviour);
        const auto said = run(c.arguments);
        EXPECT_THAT(said, ExitsWith(c.status));
        EXPECT_EQ(endOf(said, c.line), c.line);
        EXPECT_EQ(mountSource(mountPath("TYPE")), c.mountedAfter ? loop.path() : "");
    }
    EXPECT_NE(calls().find("Mount " + loop.path()), std::string::npos) << "root's mount went through udisksd";
}
