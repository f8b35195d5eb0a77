// The disk utility's Linux stand-in: "info", "unmount" and "mount", with volumes under
// /Volumes/<label> as macOS has them. Here only the command line is read, the engine chosen and
// the verb called: each verb lives in its own file.
#include "diskutil/command.hpp"
#include "diskutil/engine.hpp"
#include "diskutil/texts.hpp"
#include "diskutil/verbs.hpp"

#include <unistd.h>

#include <memory>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    using namespace diskutil;
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto command = parseCommand(arguments);
    if (!command) return fail(texts::kBadCommand);
    if (command->verb == Verb::help) {
        say(texts::kUsage);
        return 0;
    }
    // udisksd when it answers on the system bus, for root too, so that the desktop sees one
    // consistent state; the kernel itself otherwise, for root only.
    std::unique_ptr<Engine> engine = udisksEngine();
    if (!engine && ::geteuid() == 0) engine = kernelEngine();
    switch (command->verb) {
        case Verb::info:
            return info(engine.get(), command->operand);
        case Verb::unmount:
            if (!engine) return fail(texts::kNeedsRoot);
            return unmount(*engine, command->operand);
        case Verb::mount:
            if (!engine) return fail(texts::kNeedsRoot);
            return mount(*engine, command->operand);
        case Verb::help:
            break;
    }
    return 1;
}
