// Running another program: the only way the utility starts a child process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CommandResult {
    // The exit code, or the number of the signal that ended the child; 1 when it did not start.
    std::int64_t status = 0;
    // stdout and stderr together, in pipe order; empty unless well-formed UTF-8. When the child
    // did not start: why, in French, then the program it names.
    std::string output;
};

// Starts `path` (no search along PATH, no shell) with `arguments`, each reaching the child as one
// argument. The child shares our stdin, environment and working directory, and nothing else: no
// other descriptor, default signal mask and dispositions. Returns once the pipe is at end of file
// (the child and anything it left running have closed it) and the child has ended; no time limit.
// Never throws, never writes to the console, leaves no descriptor or zombie behind.
CommandResult shell(const std::string& path, const std::vector<std::string>& arguments) noexcept;
