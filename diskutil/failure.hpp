// One shape for what every call that can fail gives back: its value, or why not. The resources and
// the engines say why as a Failure, a fact; the verbs word it.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace diskutil {

// Why a call failed: what failed, the errno it came with, and for a call that went to udisksd, the
// service's own message and the right that polkit refused.
struct Failure {
    enum class Cause {
        system,            // a call to the system failed: `error`
        notLocked,         // a lock was not taken: `error`, EWOULDBLOCK when it stayed held all the wait
        unknownType,       // the kernel has no driver for the file system's type
        notAuthorized,     // polkit refused: `action` names the right
        serviceGone,       // udisksd went away during the call
        serviceTimedOut,   // udisksd let the call time out
        unknownToService,  // udisksd knows no such device
        service,           // any other failure that udisksd reports: `message`, when it gave one
    };
    Cause cause = Cause::system;
    int error = 0;        // errno; for a failure of udisksd's, the errno the bus library gave with it
    std::string message;  // the service's message; empty for a system call
    std::string action;  // polkit's id of the right that a refusal was about, to name it to whoever grants it

    // Whether udisksd reported it, rather than the system.
    bool ofService() const {
        return cause != Cause::system && cause != Cause::notLocked && cause != Cause::unknownType;
    }
};

inline Failure systemFailure(int error) {
    return Failure{Failure::Cause::system, error, {}, {}};
}

// A value, or why there is none: a Failure, or for a verb the line that it fails with.
template <typename T, typename Why = Failure>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Why failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& operator*() { return std::get<0>(state_); }
    const T& operator*() const { return std::get<0>(state_); }
    T* operator->() { return &std::get<0>(state_); }
    const T* operator->() const { return &std::get<0>(state_); }
    const Why& failure() const { return std::get<1>(state_); }

private:
    std::variant<T, Why> state_;
};

// A call with nothing to give back but whether it worked.
template <typename Why>
class [[nodiscard]] Result<void, Why> {
public:
    Result() = default;
    Result(Why failure) : failed_(true), failure_(std::move(failure)) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Why& failure() const { return failure_; }

private:
    bool failed_ = false;
    Why failure_;
};

}  // namespace diskutil
