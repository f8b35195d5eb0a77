// What the window, the disk utility and the platform agree on, as macOS lays it down (and our
// Linux disk utility and package follow): where volumes are mounted, the disk utility's path, and
// the field of its "info" answer that names a volume's device. Both programs, their tests and the
// fuzz targets take these from here.
#pragma once

#include <string>
#include <string_view>

namespace macos {

// The directory in which every mounted volume has an entry named after it.
inline constexpr std::string_view kVolumesRoot = "/Volumes";

// A volume's mount path: the root, "/", then its name as it is.
inline std::string mountPath(std::string_view name) {
    std::string path(kVolumesRoot);
    path += '/';
    path += name;
    return path;
}

// The disk utility, at the fixed path the window runs.
inline constexpr std::string_view kDiskUtility = "/usr/sbin/diskutil";

// The field name of "info" whose line ends with the volume's device node. The window takes the
// first line that holds it; the disk utility never lets outside text carry it.
inline constexpr std::string_view kDeviceNodeField = "Device Node:";

}  // namespace macos
