// A runner for the controller that starts nothing: it records every child process asked for and
// answers with the results queued in advance, in order.
#pragma once

#include "actions/actions.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

struct ChildProcess {
    std::string path;
    std::vector<std::string> arguments;
    bool operator==(const ChildProcess&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ChildProcess& child) {
    out << child.path;
    for (const auto& argument : child.arguments) out << " [" << argument << "]";
    return out;
}

class FakeRunner {
public:
    // Queues the result of the next child process.
    FakeRunner& then(std::int64_t status, std::string output) {
        replies_.push_back({status, std::move(output)});
        return *this;
    }
    FakeRunner& then(const std::vector<CommandResult>& replies) {
        replies_.insert(replies_.end(), replies.begin(), replies.end());
        return *this;
    }

    Runner runner() {
        return [this](const std::string& path, const std::vector<std::string>& arguments) {
            calls.push_back({path, arguments});
            if (replies_.empty()) {
                ADD_FAILURE() << "unexpected child process: " << calls.back();
                return CommandResult{1, ""};
            }
            CommandResult reply = replies_.front();
            replies_.pop_front();
            return reply;
        };
    }

    bool allAnswered() const { return replies_.empty(); }

    std::vector<ChildProcess> calls;

private:
    std::deque<CommandResult> replies_;
};

// The one volume-listing child process, as the controller starts it.
inline ChildProcess listing() {
    return {"/bin/bash", {"-c", std::string(kVolumesScript)}};
}
