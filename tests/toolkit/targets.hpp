// Receivers of the toolkit's messages that count what reaches them, for the toolkit's suites: a
// button's target, and the application's delegate.
#pragma once

#include "toolkit/toolkit.hpp"

class Counter : public toolkit::Object {
public:
    virtual void hit() { ++hits; }
    int hits = 0;
};

// Overrides hit(), so that a selector of the base's operation is seen to reach the override.
class DerivedCounter : public Counter {
public:
    void hit() override { hits += 10; }
    void other() { ++others; }
    int others = 0;
};

// Answers the last-window question as it was told, and counts how often it was asked.
class RecordingDelegate : public toolkit::ApplicationDelegate {
public:
    explicit RecordingDelegate(bool answer) : answer_(answer) {}
    bool applicationShouldTerminateAfterLastWindowClosed(toolkit::Application& /*application*/) override {
        ++asked;
        return answer_;
    }
    int asked = 0;

private:
    bool answer_;
};
