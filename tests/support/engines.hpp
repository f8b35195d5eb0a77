// Which of the disk utility's two engines a suite tries.
#pragma once

#include <stdlib.h>

// The disk utility works through udisksd whenever it answers on the system bus. The suites that
// try its own mounts (the kernel engine) name a bus where nothing answers, so that a desktop's
// udisksd, outside their mount namespace, is never asked.
inline constexpr const char* kNoSystemBus = "unix:path=/nonexistent/system_bus_socket";

inline void useKernelEngine() {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", kNoSystemBus, 1);
}
