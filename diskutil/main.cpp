// The disk utility's Linux stand-in: "info", "unmount" and "mount" over the kernel's mounts, with
// volumes under /Volumes/<label> as macOS has them. Here only the command line is read and
// dispatched: each verb lives in its own file.
#include "diskutil/command.hpp"
#include "diskutil/texts.hpp"
#include "diskutil/verbs.hpp"

#include <unistd.h>

#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    using namespace diskutil;
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto command = parseCommand(arguments);
    if (!command) return fail(texts::kUsage);
    switch (command->verb) {
        case Verb::help:
            say(texts::kUsage);
            return 0;
        case Verb::info:
            return info(command->operand);
        case Verb::unmount:
        case Verb::mount:
            break;
    }
    if (::geteuid() != 0) return fail(texts::kNeedsRoot);
    return command->verb == Verb::unmount ? diskutil::unmount(command->operand)
                                          : diskutil::mount(command->operand);
}
