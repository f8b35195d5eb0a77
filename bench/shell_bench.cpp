// shell() against the floor of what any runner must do: the bare spawn and wait of /bin/true, and a
// plain read of 1 GiB from a pipe made the same way into a buffer sized in advance.
#include "process/shell.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The child that writes kOutputMiB MiB of ASCII lines (bench/writer.cpp).
const std::string kWriter = DD_BENCH_WRITER;
constexpr long kOutputMiB = 1024;
constexpr std::size_t kOutputBytes = std::size_t{kOutputMiB} << 20;

// Whatever pipe capacity shell() asks for, the floor asks for the same, so that the two compare
// the reading and not the pipe. Keep in step with process/shell.cpp.
constexpr int kPipeCapacity = 1 << 20;

void waitFor(benchmark::State& state, pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            state.SkipWithError("waitpid failed");
            return;
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the child failed");
}

void trueFloor(benchmark::State& state) {
    char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
    for (auto _ : state) {
        pid_t child = -1;
        if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("posix_spawn failed");
            return;
        }
        waitFor(state, child);
    }
}

void trueOurs(benchmark::State& state) {
    const std::vector<std::string> none;
    for (auto _ : state) {
        auto result = shell("/bin/true", none);
        benchmark::DoNotOptimize(result);
        if (result.status != 0) state.SkipWithError("shell failed");
    }
}

void bigFloor(benchmark::State& state) {
    const std::string count = std::to_string(kOutputMiB);
    char* argv[] = {const_cast<char*>(kWriter.c_str()), const_cast<char*>(count.c_str()), nullptr};
    for (auto _ : state) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            state.SkipWithError("pipe2 failed");
            return;
        }
        if (kPipeCapacity > 0) ::fcntl(ends[0], F_SETPIPE_SZ, kPipeCapacity);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
        ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        pid_t child = -1;
        const int error = ::posix_spawn(&child, argv[0], &actions, nullptr, argv, environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (error != 0) {
            ::close(ends[0]);
            state.SkipWithError("posix_spawn failed");
            return;
        }
        // One buffer of the final size, never grown, never copied: the best a reader can do.
        std::unique_ptr<char[]> buffer(new char[kOutputBytes]);
        std::size_t used = 0;
        for (;;) {
            const ssize_t n = ::read(ends[0], buffer.get() + used, kOutputBytes - used);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            used += static_cast<std::size_t>(n);
            if (used == kOutputBytes) {
                char probe;
                if (::read(ends[0], &probe, 1) != 0) state.SkipWithError("more output than expected");
                break;
            }
        }
        ::close(ends[0]);
        benchmark::DoNotOptimize(buffer.get());
        waitFor(state, child);
        if (used != kOutputBytes) state.SkipWithError("short output");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kOutputBytes));
}

void bigOurs(benchmark::State& state) {
    const std::vector<std::string> arguments{std::to_string(kOutputMiB)};
    for (auto _ : state) {
        auto result = shell(kWriter, arguments);
        benchmark::DoNotOptimize(result);
        if (result.status != 0 || result.output.size() != kOutputBytes) state.SkipWithError("shell failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kOutputBytes));
}

}  // namespace

BENCHMARK(trueFloor)->Name("true/floor")->UseRealTime()->MinTime(0.1);
BENCHMARK(trueOurs)->Name("true/ours")->UseRealTime()->MinTime(0.1);
BENCHMARK(bigFloor)->Name("1GiB/floor")->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(bigOurs)->Name("1GiB/ours")->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
