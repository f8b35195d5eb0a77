// Volumes on loop devices (the Volumes fixture) served by the real udisks stack, one stack for each
// test: started after the volumes' tmpfs, with the polkit rule and the udev rule that sends
// udisks's mounts to /media/<label>; stopped, unmounting what it mounted, before the volumes go.
// Suites that use it hold the CTest resource lock "udisks-stack" (udisks_stack.hpp).
#pragma once

#include "tests/support/volumes.hpp"
#include "tests/udisks/stack.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

class UdisksVolumes : public Volumes {
protected:
    void SetUp() override {
        Volumes::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        stack_ = std::make_unique<UdisksStack>(stackOptions());
        if (!stack_->skipReason().empty()) GTEST_SKIP() << stack_->skipReason();
        ASSERT_TRUE(stack_->running()) << stack_->error();
    }

    void TearDown() override {
        if (stack_) {
            EXPECT_EQ(stack_->stop(), "");
        }
        Volumes::TearDown();
    }

    virtual UdisksStack::Options stackOptions() const { return {.udevRules = {UdisksStack::kSharedRule}}; }

    // A fresh volume (as Volumes::volume makes it) that udisks knows as the test's own.
    const LoopDevice& udisksVolume(const std::string& label, Content content = Content::ext4) {
        const LoopDevice& loop = volume(label, content);
        EXPECT_EQ(stack_->addDevice(loop.path()), "");
        return loop;
    }

    std::unique_ptr<UdisksStack> stack_;
};
