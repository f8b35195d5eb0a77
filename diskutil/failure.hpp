// One shape for what every call to the system or to udisks gives back: its value, or why not.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace diskutil {

// Why a call failed: an errno, and for a call that went to a service over D-Bus, the error's name
// and the service's own message as well.
struct Failure {
    int error = 0;        // errno; for a D-Bus error, the errno the bus library maps its name to
    std::string name;     // "org.freedesktop.UDisks2.Error.DeviceBusy"; empty for a system call
    std::string message;  // the service's message; empty for a system call
    std::string action;   // polkit's id of the right that a refusal was about, to name it to whoever grants it
};

inline Failure systemFailure(int error) {
    return Failure{error, {}, {}, {}};
}

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& operator*() { return std::get<0>(state_); }
    const T& operator*() const { return std::get<0>(state_); }
    T* operator->() { return &std::get<0>(state_); }
    const T* operator->() const { return &std::get<0>(state_); }
    const Failure& failure() const { return std::get<1>(state_); }

private:
    std::variant<T, Failure> state_;
};

// A call with nothing to give back but whether it worked.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : failed_(true), failure_(std::move(failure)) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Failure& failure() const { return failure_; }

private:
    bool failed_ = false;
    Failure failure_;
};

}  // namespace diskutil
