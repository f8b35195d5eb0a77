// A runner for the controller that starts nothing: it records every child process asked for and
// answers with the results queued in advance, in order. And a controller wired to real widgets.
#pragma once

#include "actions/actions.hpp"
#include "toolkit/toolkit.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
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

// The one volume-listing child process, exactly as the controller must start it.
inline const std::string kListingScript =
    R"script(shopt -s nullglob; for v in /Volumes/*; do n=$(basename "$v"); case "$n" in Macintosh*|com.apple*) ;; *) echo "$n";; esac; done)script";

inline ChildProcess listing() {
    return {"/bin/bash", {"-c", kListingScript}};
}

inline const std::string kPlaceholder = "(aucun disque amovible)";
inline const std::string kMarker = " \u23CF (d\u00E9connect\u00E9)";

inline constexpr const char* kCaption = "Choisis un disque :";

// A controller wired as start-up wires it: the captioned label first, then the picker.
struct Controller {
    explicit Controller(Runner runner) : actions(std::move(runner)) {
        label->setStringValue(kCaption);
        actions.setLabel(label);
        actions.setPopup(popup);
    }
    std::shared_ptr<toolkit::TextField> label =
        std::make_shared<toolkit::TextField>(toolkit::Rect{20, 104, 300, 24});
    std::shared_ptr<toolkit::PopUpButton> popup =
        std::make_shared<toolkit::PopUpButton>(toolkit::Rect{20, 70, 300, 26});
    Actions actions;
};
