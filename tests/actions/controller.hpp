// A controller wired as start-up wires it, through the toolkit's interface alone: the captioned
// status label first, then the picker.
#pragma once

#include "actions/actions.hpp"
#include "tests/support/expected.hpp"
#include "tests/support/toolkit_session.hpp"
#include "toolkit/toolkit.hpp"

#include <memory>
#include <utility>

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
