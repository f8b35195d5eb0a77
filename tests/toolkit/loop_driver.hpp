// Runs the application's event loop with a script of steps run from inside it, one a turn: a step
// that returns false is tried again on the next turn, so that a step can wait for what the toolkit
// does in its own time. Each backend's suite links its own driver (qt/loop_driver.cpp,
// appkit/loop_driver.mm); the steps below are the same everywhere.
#pragma once

#include "toolkit/toolkit.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Stopping through the script marks that the test, not the application, ended the loop; the
// watchdog ends a stuck loop after two minutes (a loaded two-core machine running a sanitizer build
// never takes that long), so that a fault fails instead of hanging.
inline constexpr int kWatchdogSeconds = 120;
struct LoopScript {
    std::vector<std::function<bool()>> steps;
    std::size_t next = 0;
    bool stoppedByScript = false;
    bool watchdogFired = false;
};

// The application's run() with the script's steps; what run() returned.
int runScript(toolkit::Application& application, LoopScript& script);

// Ends the loop from inside a step.
void stopLoop(LoopScript& script);

inline std::function<bool()> once(std::function<void()> action) {
    return [action = std::move(action)] {
        action();
        return true;
    };
}

inline std::function<bool()> until(std::function<bool()> condition) {
    return condition;
}

// For what must not happen: the loop turns for a while, long enough for the toolkit's own deferred
// work (the question after a close is deferred on GNUstep).
inline std::function<bool()> turnsFor(double seconds) {
    auto end = std::make_shared<std::chrono::steady_clock::time_point>();
    return [end, seconds] {
        const auto now = std::chrono::steady_clock::now();
        if (*end == std::chrono::steady_clock::time_point()) {
            *end = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(seconds));
        }
        return now >= *end;
    };
}
