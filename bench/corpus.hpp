// Deterministic inputs for the text benchmarks: French prose, directory listings and command
// outputs, made from fixed word lists so that every run measures the same bytes.
#pragma once

#include "actions/diskutil_output.hpp"
#include "actions/texts.hpp"
#include "text/text.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corpus {

// A small, fixed pseudo-random sequence (xorshift), so that the inputs never change.
class Sequence {
public:
    explicit Sequence(std::uint64_t seed) : state_(seed) {}
    std::size_t below(std::size_t bound) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<std::size_t>(state_ % bound);
    }

private:
    std::uint64_t state_;
};

template <std::size_t N>
std::string_view pick(Sequence& sequence, const std::string_view (&words)[N]) {
    return words[sequence.below(N)];
}

// French prose with its accents, curly apostrophes, guillemets and now and then an emoji: about
// one byte in twenty belongs to a multi-byte sequence.
inline std::string frenchText(std::size_t bytes) {
    static constexpr std::string_view kWords[] = {
        "le",      "la",         "les",     "des",       "une",     "un",      "et",      "à",
        "où",      "été",        "déjà",    "très",      "fenêtre", "disque",  "volume",  "reste",
        "branché", "déconnecté", "l’élève", "préféré",   "garçon",  "façade",  "cœur",    "naïf",
        "Noël",    "château",    "forêt",   "août",      "hôpital", "écran",   "système", "réseau",
        "données", "sauvegarde", "clé",     "après",     "même",    "chaque",  "petit",   "grand",
        "dossier", "fichier",    "photo",   "musique",   "vidéo",   "travail", "maison",  "demain",
        "hier",    "toujours",   "jamais",  "peut-être", "ça",      "voilà",   "élément", "problème",
        "«",       "»",          "🙂",    "📁",         "🔌",       "⏏",       "…",       "—"};
    Sequence sequence(0x9E3779B97F4A7C15ULL);
    std::string text;
    text.reserve(bytes + 64);
    std::size_t column = 0;
    while (text.size() < bytes) {
        const auto word = pick(sequence, kWords);
        text += word;
        column += word.size() + 1;
        if (column > 72) {
            text += ".\n";
            column = 0;
        } else {
            text += ' ';
        }
    }
    // Cut on a character boundary so that the whole stays well-formed.
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

// A listing of names, one a line: mostly ASCII, some accents, some CR LF line ends, emoji, and
// names written with combining marks, a few of which begin with one (so that the line feed
// before them is no separator).
inline std::string listing(std::size_t bytes) {
    static constexpr std::string_view kStems[] = {"Sauvegarde",
                                                  "Photos",
                                                  "Musique",
                                                  "Projets",
                                                  "Archives",
                                                  "Documents",
                                                  "Travail",
                                                  "USB",
                                                  "Clé",
                                                  "Vidéos",
                                                  "Été",
                                                  "Données",
                                                  "Disque",
                                                  "Backup",
                                                  "Media",
                                                  "Films",
                                                  "Caf\u0065\u0301",
                                                  "Re\u0301sume\u0301",
                                                  "📁 Dossier",
                                                  "🎵 Sons",
                                                  "NO NAME",
                                                  "Untitled",
                                                  "KINGSTON",
                                                  "SANDISK"};
    Sequence sequence(0xD1B54A32D192ED03ULL);
    std::string text;
    text.reserve(bytes + 64);
    while (text.size() < bytes) {
        const std::size_t kind = sequence.below(100);
        if (kind == 0) text += "\u0301";  // a line that begins with a combining mark
        text += pick(sequence, kStems);
        text += ' ';
        text += std::to_string(sequence.below(100000));
        text += kind < 3 ? "\r\n" : "\n";
    }
    text.resize(text.rfind('\n', bytes) + 1);
    return text;
}

// The output of a failed command: `bytes` of log lines, all different from `lastLine`, then
// `lastLine` and a final line feed.
inline std::string commandOutput(std::size_t bytes, std::string_view lastLine) {
    std::string text = frenchText(bytes > lastLine.size() + 2 ? bytes - lastLine.size() - 2 : 0);
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += lastLine;
    text += '\n';
    return text;
}

// One character of about `bytes` bytes: a letter and combining acute accents (U+0301, two bytes
// each), as a hostile volume name or command output may hold. A toolkit lays it out as one piece.
inline std::string longCharacter(std::size_t bytes) {
    std::string text = "a";
    text.reserve(bytes);
    while (text.size() + 2 <= bytes) text += "\u0301";
    return text;
}

// The output of a failed command whose last line is `count` such characters of `bytes` each.
inline std::string outputOfLongCharacters(std::size_t count, std::size_t bytes) {
    const std::string character = longCharacter(bytes);
    std::string text = "Volume failed to unmount\n";
    for (std::size_t i = 0; i < count; ++i) text += character;
    text += '\n';
    return text;
}

// The window's texts on those shapes, as the issue that found them measured them: the success
// text about a volume named by one character of a mebibyte, the failure text of a command whose
// last line is 60 characters of 16 KiB, and one character of 130,000 marks alone.
inline std::string successOfLongCharacter() {
    return texts::disconnected(longCharacter(std::size_t{1} << 20));
}
inline std::string failureOfLongCharacters() {
    return failureText(outputOfLongCharacters(60, std::size_t{16} << 10), texts::kFailurePrefix,
                       texts::kNoReason);
}
inline std::string markPile() {
    return longCharacter(1 + 2 * 130000);
}

// An "info" output whose device-node line holds `count` fillers before the field name and the node.
// The decoy is the field name inside other characters (its colon carrying a mark), which a reader
// must look at and pass over; the plain filler, of the same size, holds no field name at all.
inline constexpr std::string_view kDecoyField = "Device Node:\u0301 ";
inline constexpr std::string_view kPlainFiller = "Device Node.\u0301 ";
inline std::string infoWithFillers(std::size_t count, std::string_view filler) {
    std::string text = "   Device Identifier:        disk4s1\n   Volume Name:              ";
    for (std::size_t i = 0; i < count; ++i) text += filler;
    text += "Device Node:              /dev/disk4s1\n   Mounted:                  Yes\n";
    return text;
}

}  // namespace corpus
