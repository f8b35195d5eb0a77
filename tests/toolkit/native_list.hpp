// Every pop-up case run against a backend's own list widget: each backend's suite reads its native
// list, and the cases say what it must hold and show, whatever steps led there. The entries' rules
// themselves are the toolkit's contract (contract_test.cpp).
#pragma once

#include "tests/toolkit/cases.hpp"
#include "toolkit/toolkit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace toolkit_cases {

// What a native pop-up list holds and shows: its entries, the index it selects (-1 for none), and
// each text by which it shows the selection (read whether or not anything is selected).
struct NativeList {
    std::vector<std::string> titles = {};
    long selectedIndex = -1;
    std::vector<std::string> shown = {};
};

// `read` gives the NativeList of a pop-up button, through the backend's own widget.
template <class Read>
void expectEveryCaseOnTheNativeList(Read read) {
    for (const auto& c : popUpCases()) {
        SCOPED_TRACE(c.name);
        toolkit::PopUpButton popup({20, 70, 300, 26});
        apply(popup, c.steps);
        const NativeList native = read(popup);
        EXPECT_EQ(native.titles, c.titles);
        if (c.selected) {
            for (const std::string& shown : native.shown) EXPECT_EQ(shown, *c.selected);
        } else {
            EXPECT_EQ(native.selectedIndex, -1);
        }
    }
}

}  // namespace toolkit_cases
