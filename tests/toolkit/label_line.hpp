// What a text field draws of its text now, as its backend hands it to its toolkit: the whole line,
// or its head and "…" (toolkit::rules::labelLine). Each backend's suites link their own reading
// (qt/label_line.cpp, appkit/label_line.mm).
#pragma once

#include "toolkit/toolkit.hpp"

#include <string>

std::string drawnLine(const toolkit::TextField& field);
