// Preloaded into the disk utility (LD_PRELOAD) in libmount's place: the run's first look at the
// mount table meets an error that no verb foresees, the one DD_PLANTED_FAULT names: "throw" (an
// exception), "terminate" (std::terminate), anything else abort(), as a library's failed
// assertion or a check of the C library does.
#include <libmount/libmount.h>

#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string_view>

extern "C" libmnt_table* mnt_new_table() {
    const char* planted = std::getenv("DD_PLANTED_FAULT");
    const std::string_view fault = planted ? planted : "";
    if (fault == "throw") throw std::runtime_error("planted");
    if (fault == "terminate") std::terminate();
    std::abort();
}
