// The disk utility's label sanitiser: whatever bytes a disk carries as its label, the name made of
// it must be one safe path component under /Volumes. Its documented steps are also replayed on
// ICU's clusters, so that a name that is safe but not the one promised shows up too.
#include "diskutil/label.hpp"
#include "fuzz/oracle.hpp"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t kNameMax = 255;  // the kernel's limit on one path component, in bytes

bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The steps of the sanitiser's own description, done plainly: ill-formed, empty or only blanks
// give the untitled name; "/" becomes ":" and every control character "_"; a leading "." or "-"
// becomes "_"; the longest run of whole leading clusters within the byte limit is kept, unless it
// is only blanks.
std::string referenceName(std::string_view label) {
    const std::string untitled(diskutil::texts::kUntitled);
    const auto decoded = oracle::decodeUtf8(label);
    if (!decoded || decoded->find_first_not_of(U' ') == std::u32string::npos) return untitled;
    std::string name;
    for (std::size_t pos = 0; pos < label.size();) {
        // Well-formed by now, so the lead byte tells the length.
        const auto lead = static_cast<unsigned char>(label[pos]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const char32_t cp = (*oracle::decodeUtf8(label.substr(pos, length)))[0];
        if (cp == U'/') {
            name += ':';
        } else if (isControl(cp)) {
            name += '_';
        } else {
            name.append(label.substr(pos, length));
        }
        pos += length;
    }
    if (name[0] == '.' || name[0] == '-') name[0] = '_';
    if (name.size() <= diskutil::kMaxNameBytes) return name;
    std::size_t kept = 0;
    for (const auto at : oracle::clusterBoundaries(name)) {
        if (at > diskutil::kMaxNameBytes) break;
        kept = at;
    }
    const std::string cut = name.substr(0, kept);
    return cut.find_first_not_of(' ') == std::string::npos ? untitled : cut;
}

void check(std::string_view label) {
    const std::string name = diskutil::volumeDirName(label);
    const auto broken = [&](const std::string& what) {
        oracle::difference("volumeDirName: " + what, label, oracle::shown(name),
                           "a safe name under /Volumes");
    };
    if (name.empty()) broken("empty");
    if (name == "." || name == "..") broken("a dot entry");
    if (name.front() == '-') broken("starts with \"-\"");
    if (name.find('/') != std::string::npos) broken("holds \"/\"");
    const auto decoded = oracle::decodeUtf8(name);
    if (!decoded) broken("not well-formed UTF-8");
    for (const char32_t c : *decoded) {
        if (isControl(c)) broken("holds a control character");
    }
    if (name.size() > diskutil::kMaxNameBytes) broken("longer than its limit");
    if (diskutil::numberedName(name, UINT_MAX).size() > kNameMax) broken("no room left for the clash number");
    const auto path = std::filesystem::path("/Volumes/" + name).lexically_normal();
    if (path.parent_path() != "/Volumes" || path.filename() != name) broken("not a direct child of /Volumes");

    // The data gap of utf8proc (see oracle.hpp) moves cluster boundaries, and so the cut.
    const std::string comparable =
        oracle::decodeUtf8(label) ? oracle::withoutUnassignedGaps(label) : std::string(label);
    const std::string ours = diskutil::volumeDirName(comparable);
    const std::string expected = referenceName(comparable);
    if (ours != expected)
        oracle::difference("volumeDirName", comparable, oracle::shown(ours), oracle::shown(expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
