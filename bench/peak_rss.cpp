// Runs shell() once on the writer and prints, as JSON, the output's size and this process's peak
// resident size: measured in a process of its own so that nothing else inflates the peak.
#include "process/shell.hpp"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const std::string mebibytes = argc > 1 ? argv[1] : "1024";
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto result = shell(DD_BENCH_WRITER, {mebibytes});
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is in KiB on Linux.
    std::printf("{\"status\": %lld, \"output_bytes\": %zu, \"baseline_kib\": %ld, \"peak_kib\": %ld}\n",
                static_cast<long long>(result.status), result.output.size(), before.ru_maxrss,
                after.ru_maxrss);
    return result.status == 0 && result.output.size() == std::stoul(mebibytes) << 20 ? 0 : 1;
}
