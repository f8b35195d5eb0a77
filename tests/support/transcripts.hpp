// What macOS's disk utility prints when it fails, as seen on real runs: the line that says what
// happened, then its follow-up lines.
#pragma once

#include <string>

// "unmount" of a busy volume, status 1: the holder, then its parent.
inline const std::string kBusyUnmount =
    "Volume Cl\u00E9 on disk4s1 failed to unmount: dissented by PID 812 (/usr/bin/tail)\n"
    "Dissenter parent PPID 1 (/sbin/launchd)\n";

// "mount" that fails, status 1: what happened, then advice.
inline const std::string kFailedMount =
    "Volume on disk4s1 failed to mount\n"
    "If you think the volume is supported but damaged, try the \"readOnly\" option\n";
