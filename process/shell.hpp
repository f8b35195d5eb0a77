// Running another program: the only way the utility starts a child process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CommandResult {
    std::int64_t status = 0;  // the child's termination status, widened with its sign; 1 when it did not start
    std::string output;       // stdout and stderr together, in pipe order; empty unless well-formed UTF-8
};

// Starts `path` (no search along PATH, no shell) with `arguments`, each reaching the child as one
// argument, and returns once the child has ended and the pipe is at end of file. Never throws,
// never writes to the console.
CommandResult shell(const std::string& path, const std::vector<std::string>& arguments);
