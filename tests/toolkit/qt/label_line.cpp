// What the Qt label draws: its own rule's line, in its font at its width.
#include "tests/toolkit/label_line.hpp"

#include "toolkit/qt/fitting_label.hpp"
#include "toolkit/qt/native.hpp"

#include <gtest/gtest.h>

std::string drawnLine(const toolkit::TextField& field) {
    auto* label = dynamic_cast<toolkit::FittingLabel*>(toolkit::Native::widget(field));
    if (label == nullptr) {
        ADD_FAILURE() << "the text field is no FittingLabel";
        return {};
    }
    return label->drawnLine().drawn;
}
