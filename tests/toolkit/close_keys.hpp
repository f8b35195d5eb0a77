// The keys that close, as each backend's suite presses them: the cases, and one run of a case that
// takes the backend's own way of giving the window the keyboard and of pressing a key. Each key must
// take the close button's road: the window closes, the delegate is asked once the last window has
// gone, and its YES ends the loop with 0.
#pragma once

#include "tests/toolkit/cases.hpp"
#include "tests/toolkit/loop_driver.hpp"
#include "tests/toolkit/targets.hpp"
#include "toolkit/contract.hpp"
#include "toolkit/toolkit.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace close_keys {

struct Case {
    const char* name;
    toolkit::rules::CloseKey key;
    bool another = false;  // a second window is open, and stays in the back
    bool ends = true;      // the delegate is asked, and its YES ends the loop
};

inline const std::vector<Case>& cases() {
    using toolkit::rules::CloseKey;
    static const std::vector<Case> all = {
        {.name = "W, the last window", .key = CloseKey::Window},
        {.name = "Q, the last window", .key = CloseKey::Application},
        {.name = "W, another window open: this one alone",
         .key = CloseKey::Window,
         .another = true,
         .ends = false},
        {.name = "Q, another window open: both", .key = CloseKey::Application, .another = true},
    };
    return all;
}

// The window of a case holds a pop-up list, as the utility's does. `focus` gives the keyboard to
// the window or to the list and returns what says that they have it; `press` presses the key.
using Focus = std::function<std::function<bool()>(toolkit::Window&, toolkit::PopUpButton&)>;
using Press = std::function<void(toolkit::rules::CloseKey, toolkit::PopUpButton&)>;

inline void run(const Case& c, const Focus& focus, const Press& press) {
    SCOPED_TRACE(c.name);
    toolkit::Application& app = toolkit::Application::sharedApplication();
    auto delegate = std::make_shared<RecordingDelegate>(true);
    app.setDelegate(delegate);
    toolkit::Window back({400, 0, 100, 100}, toolkit_cases::kUtilityMask, toolkit::Backing::Buffered, false);
    if (c.another) back.makeKeyAndOrderFront();
    toolkit::Window window({0, 0, 340, 150}, toolkit_cases::kUtilityMask, toolkit::Backing::Buffered, false);
    auto popup = std::make_shared<toolkit::PopUpButton>(toolkit::Rect{20, 70, 300, 26});
    window.contentView()->addSubview(popup);
    const std::function<bool()> ready = focus(window, *popup);

    LoopScript script;
    script.steps = {
        until(ready),
        once([&] { press(c.key, *popup); }),
        until([&] { return !window.isVisible(); }),
    };
    if (!c.ends) script.steps.insert(script.steps.end(), {turnsFor(0.5), once([&] { stopLoop(script); })});
    EXPECT_EQ(runScript(app, script), 0);
    EXPECT_FALSE(script.watchdogFired);
    EXPECT_EQ(script.stoppedByScript, !c.ends);
    EXPECT_EQ(delegate->asked, c.ends ? 1 : 0);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(back.isVisible(), c.another && !c.ends);
}

}  // namespace close_keys
