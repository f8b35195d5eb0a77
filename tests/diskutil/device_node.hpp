// The field of "info" that the window reads the device node from, seen as the suites check it.
#pragma once

#include "base/contract.hpp"
#include "process/shell.hpp"
#include "text/text.hpp"

#include <gmock/gmock.h>

#include <string>
#include <string_view>
#include <vector>

// Whether `line` holds the field name the window looks for, by its rule (canonical equivalence) or
// byte for byte, as a plainer reader would.
inline bool carriesDeviceNodeField(std::string_view line) {
    return line.find(macos::kDeviceNodeField) != std::string_view::npos ||
           text::containsCanonically(line, macos::kDeviceNodeField);
}

// The lines of `output` that hold the field name in any spelling.
inline std::vector<std::string> deviceNodeLines(std::string_view output) {
    std::vector<std::string> lines;
    for (const auto line : text::split(output, '\n'))
        if (carriesDeviceNodeField(line)) lines.emplace_back(line);
    return lines;
}

// What the window takes from "info": the last blank-separated piece of the first line that holds
// "Device Node:"; empty when no line does.
inline std::string deviceNodeOf(std::string_view output) {
    for (const auto line : text::split(output, '\n'))
        if (text::containsCanonically(line, macos::kDeviceNodeField))
            return std::string(text::split(line, ' ').back());
    return {};
}

// The last line of an output, as the window's failure text reads it; empty when there is none.
inline std::string lastLineOf(std::string_view output) {
    return std::string(text::lastPiece(output, '\n').value_or(""));
}

// The last lines of an output, as many as `sentence` has: the disk utility says a sentence's detail
// on lines before the one the window shows, and the whole sentence is what a run said last.
inline std::string endOf(std::string_view output, std::string_view sentence) {
    const auto lines = text::split(output, '\n');
    const std::size_t count = text::split(sentence, '\n').size();
    std::string end;
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
        if (i > 0 && !end.empty()) end += '\n';
        end.append(lines[i]);
    }
    return end;
}

// The same, of what a run of the disk utility said.
inline std::string deviceNodeOf(const CommandResult& result) {
    return deviceNodeOf(result.output);
}
inline std::string lastLineOf(const CommandResult& result) {
    return lastLineOf(result.output);
}
inline std::string endOf(const CommandResult& result, std::string_view sentence) {
    return endOf(result.output, sentence);
}

// A run (or its output) that ended on `sentence`: its detail lines, then the line the window shows.
inline std::string_view outputOf(const std::string& output) {
    return output;
}
template <class Run>
std::string_view outputOf(const Run& run) {
    return run.output;
}
MATCHER_P(EndsOn, sentence, "ends on " + ::testing::PrintToString(std::string(sentence))) {
    return endOf(outputOf(arg), sentence) == std::string_view(sentence);
}
