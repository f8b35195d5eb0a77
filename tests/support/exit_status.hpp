// A run's exit status, checked so that a failure also shows what the run said: the status alone
// (6 for a SIGABRT, 1 for any refusal) names no cause, the output does.
#pragma once

#include "process/shell.hpp"

#include <gmock/gmock.h>

#include <ostream>

inline void PrintTo(const CommandResult& result, std::ostream* out) {
    *out << "status " << result.status << ", output:\n" << result.output;
}

// EXPECT_THAT(run({"mount", node}), ExitsWith(0)): on a mismatch, the status and the whole output.
MATCHER_P(ExitsWith, status, "exits with status " + ::testing::PrintToString(status)) {
    return arg.status == status;
}
