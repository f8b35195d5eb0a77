// Start-up: the module globals, AppDelegate, and the building of the one window.
#pragma once

#include "actions/actions.hpp"
#include "toolkit/toolkit.hpp"

#include <memory>

// Ends the utility when its window is closed.
class AppDelegate : public toolkit::ApplicationDelegate {
public:
    bool applicationShouldTerminateAfterLastWindowClosed(toolkit::Application& application) override;
};

// The objects made at start-up. Each is assigned once and kept until the process ends.
extern toolkit::Application* app;
extern std::shared_ptr<AppDelegate> deleg;
extern std::shared_ptr<Actions> actions;
extern std::shared_ptr<toolkit::Window> win;
extern std::shared_ptr<toolkit::View> content;
extern std::shared_ptr<toolkit::TextField> label;
extern std::shared_ptr<toolkit::PopUpButton> popup;
extern std::shared_ptr<toolkit::Button> btnDec;
extern std::shared_ptr<toolkit::Button> btnRec;

// Everything before the event loop: the globals, the window and its controls, the first refresh of
// the picker, the wiring of the buttons, and the window brought to the front. A toolkit::Session
// must exist. The runner reaches the controller (tests hand in a fake).
void demarrer(Runner runner = shell);

// Lets go of the globals while the toolkit's session still exists, so that no control outlives it.
void liberer();
