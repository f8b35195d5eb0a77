// The child of the throughput and memory benchmarks: writes COUNT copies of a 1 MiB block of
// ASCII lines to its standard output, as fast as the pipe takes them.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1024;
    std::string block;
    block.reserve(1 << 20);
    while (block.size() < (1 << 20)) block += "ligne de sortie du programme enfant, assez banale\n";
    block.resize(1 << 20);
    block.back() = '\n';
    for (long i = 0; i < count; ++i) {
        std::size_t done = 0;
        while (done < block.size()) {
            const ssize_t n = ::write(STDOUT_FILENO, block.data() + done, block.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return 1;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    return 0;
}
