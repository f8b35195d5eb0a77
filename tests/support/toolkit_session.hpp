// The toolkit's session for a whole test program: made before the first test, gone after the
// last, so every control of a test lives and dies inside it. Whichever backend the suite links.
#pragma once

#include "toolkit/toolkit.hpp"

#include <gtest/gtest.h>

#include <memory>

class ToolkitSessionEnvironment : public ::testing::Environment {
public:
    void SetUp() override { session_ = std::make_unique<toolkit::Session>("dd-test", "dd-test"); }
    void TearDown() override { session_.reset(); }

private:
    std::unique_ptr<toolkit::Session> session_;
};

inline ::testing::Environment* const toolkitSessionEnvironment =
    ::testing::AddGlobalTestEnvironment(new ToolkitSessionEnvironment);
