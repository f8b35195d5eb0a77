// The disk utility's Linux stand-in: "info", "unmount" and "mount", with volumes under
// /Volumes/<label> as macOS has them. Here only the command line is read, the engine chosen and
// the verb called (each verb lives in its own file), and an error that none foresaw made a failure
// like the others.
#include "diskutil/command.hpp"
#include "diskutil/engine.hpp"
#include "diskutil/texts.hpp"
#include "diskutil/verbs.hpp"

#include <signal.h>
#include <unistd.h>

#include <exception>
#include <memory>
#include <string_view>
#include <vector>

namespace {

// An error that no verb foresaw ends the run as every failure does, with its line on stderr and
// status 1, never by a signal, which the window could only show as a number. Only write(2) and
// _exit(2) here, since it may run in a signal handler.
[[noreturn]] void endUnexpectedly() noexcept {
    constexpr std::string_view line = diskutil::texts::kUnexpected;
    [[maybe_unused]] const auto wrote = ::write(STDERR_FILENO, line.data(), line.size());
    [[maybe_unused]] const auto ended = ::write(STDERR_FILENO, "\n", 1);
    ::_exit(1);
}

// abort(), which a library's failed assertion, a check of the C library or std::terminate call:
// only when this process raised it, so that a SIGABRT sent from outside still ends it as asked.
void onAbort(int, siginfo_t* info, void*) {
    if (info->si_pid == ::getpid()) endUnexpectedly();
    ::signal(SIGABRT, SIG_DFL);
    ::raise(SIGABRT);
}

void endUnexpectedlyOnAbort() {
    std::set_terminate(endUnexpectedly);
    struct sigaction action {};
    action.sa_sigaction = onAbort;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGABRT, &action, nullptr);
}

int run(int argc, char** argv) {
    using namespace diskutil;
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto command = parseCommand(arguments);
    if (!command) return fail(texts::kBadCommand);
    if (command->verb == Verb::help) {
        say(texts::kUsage);
        return 0;
    }
    // udisksd when it answers on the system bus, for root too, so that the desktop sees one
    // consistent state; the kernel itself, for root only, where no udisksd is there at all. One
    // that is there but stalls or answers what cannot be read is said so: root mounting by itself
    // beside it would give the desktop a state it does not see.
    auto udisks = udisksEngine();
    std::unique_ptr<Engine> engine;
    if (udisks)
        engine = std::move(*udisks);
    else if (udisks.failure().cause == Failure::Cause::serviceAbsent && ::geteuid() == 0)
        engine = kernelEngine();
    switch (command->verb) {
        case Verb::info:
            return info(engine.get(), command->operand);
        case Verb::unmount:
            if (!engine) return fail(serviceLine(udisks.failure()));
            return unmount(*engine, command->operand);
        case Verb::mount:
            if (!engine) return fail(serviceLine(udisks.failure()));
            return mount(*engine, command->operand);
        case Verb::help:
            break;
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    endUnexpectedlyOnAbort();
    // Caught here, the exception unwinds what it crosses: the locks and descriptors go, and a loop
    // device's auto-clear is set back, as on any other way out.
    try {
        return run(argc, argv);
    } catch (...) {
        return diskutil::fail(diskutil::texts::kUnexpected);
    }
}
