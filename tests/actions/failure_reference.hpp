#pragma once
// The failure line's rule, written plainly for the slow reference of the suite of the disk utility's
// output and for the fuzz target; each gives it the clusters and lines of its own independent
// splitting.

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace failure_reference {

// Whether a cluster may indent a follow-up line: a tab, or one space separator (ICU's general
// category Zs: the blank, the no-break spaces and their kin) that carries nothing.
inline bool isIndent(std::string_view cluster) {
    if (cluster == "\t") return true;
    const auto size = static_cast<std::int32_t>(cluster.size());
    std::int32_t at = 0;
    UChar32 cp = 0;
    U8_NEXT(cluster.data(), at, size, cp);
    return at == size && cp >= 0 && u_charType(cp) == U_SPACE_SEPARATOR;
}

// Whether a line's clusters, after the clusters that indent it, spell one of the disk utility's
// follow-up prefixes, cluster for cluster.
template <class Clusters>
bool isFollowUp(const Clusters& clusters) {
    std::size_t first = 0;
    while (first < clusters.size() && isIndent(clusters[first])) ++first;
    for (const std::string_view prefix : {std::string_view("Dissenter parent"), std::string_view("If ")}) {
        std::string spelled;
        for (std::size_t i = first; i < clusters.size() && spelled.size() < prefix.size(); ++i)
            spelled.append(clusters[i]);
        if (spelled == prefix) return true;
    }
    return false;
}

// The last line that is no follow-up line; the last line when every one is; "erreur" without one.
// clustersOf(line) gives a line's clusters.
template <class Lines, class ClustersOf>
std::string failureLine(const Lines& lines, ClustersOf clustersOf) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (!isFollowUp(clustersOf(*it))) return std::string(*it);
    return lines.empty() ? std::string("erreur") : std::string(lines.back());
}

}  // namespace failure_reference
