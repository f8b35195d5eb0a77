// The toolkit's session for a whole test program: made before the first test, gone after the
// last, so every control of a test lives and dies inside it. Whichever backend the suite links.
// The program takes the utility's activation policy: on macOS a program that is not a bundle has
// none that lets it own a key window until it says so.
#pragma once

#include "toolkit/toolkit.hpp"

#include <gtest/gtest.h>

#include <memory>

class ToolkitSessionEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        session_ = std::make_unique<toolkit::Session>("dd-test", "dd-test");
        toolkit::Application::sharedApplication().setActivationPolicy(toolkit::ActivationPolicy::Accessory);
    }
    void TearDown() override { session_.reset(); }

private:
    std::unique_ptr<toolkit::Session> session_;
};

inline ::testing::Environment* const toolkitSessionEnvironment =
    ::testing::AddGlobalTestEnvironment(new ToolkitSessionEnvironment);
