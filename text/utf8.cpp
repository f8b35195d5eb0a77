// Strict UTF-8 checking (text.hpp's isWellFormedUtf8): byte by byte, and 32 bytes at a time with
// AVX2 where the processor has it, which the program asks once.
#include "text/text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define DD_TEXT_AVX2 1
#ifdef __APPLE__
#include <sys/sysctl.h>
#endif
#endif

namespace text {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

#if DD_TEXT_AVX2
// Strict UTF-8 checking 32 bytes at a time, after Keiser and Lemire, "Validating UTF-8 in less than
// one instruction per byte" (2021): three nibble lookups classify each pair of adjacent bytes, and
// two saturated subtractions find the bytes that must continue a three- or four-byte sequence.
// It accepts exactly what the byte-by-byte loop accepts; command outputs and listings can be large,
// and that loop runs at a fraction of memory speed on accented text.
#define DD_AVX2 __attribute__((target("avx2")))

template <int N>
DD_AVX2 __m256i bytesBefore(__m256i input, __m256i previous) {
    // The last N bytes of `previous`, then the first 32 - N bytes of `input`.
    return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(previous, input, 0x21), 16 - N);
}

DD_AVX2 __m256i highNibbles(__m256i v) {
    return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

DD_AVX2 __m256i table(char a0, char a1, char a2, char a3, char a4, char a5, char a6, char a7, char a8,
                      char a9, char a10, char a11, char a12, char a13, char a14, char a15) {
    return _mm256_setr_epi8(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a0, a1, a2,
                            a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15);
}

// Non-zero bytes where `input`, preceded by `previous`, breaks a rule.
DD_AVX2 __m256i blockErrors(__m256i input, __m256i previous) {
    constexpr char kTooShort = 1 << 0;                     // a lead byte, then no continuation byte
    constexpr char kTooLong = 1 << 1;                      // ASCII, then a continuation byte
    constexpr char kOverlong3 = 1 << 2;                    // E0 80..9F
    constexpr char kTooLarge = 1 << 3;                     // F4 90..BF, F5..FF
    constexpr char kSurrogate = 1 << 4;                    // ED A0..BF
    constexpr char kOverlong2 = 1 << 5;                    // C0, C1
    constexpr char kTooLarge1000 = 1 << 6;                 // F5..FF 80..8F
    constexpr char kOverlong4 = 1 << 6;                    // F0 80..8F
    constexpr char kTwoConts = static_cast<char>(1 << 7);  // two continuation bytes
    constexpr char kCarry = kTooShort | kTooLong | kTwoConts;

    const __m256i prev1 = bytesBefore<1>(input, previous);
    const __m256i byte1High = _mm256_shuffle_epi8(
        table(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoConts,
              kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
              kTooShort | kOverlong3 | kSurrogate, kTooShort | kTooLarge | kTooLarge1000 | kOverlong4),
        highNibbles(prev1));
    const __m256i byte1Low = _mm256_shuffle_epi8(
        table(kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
              kCarry | kTooLarge, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000 | kSurrogate, kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000),
        _mm256_and_si256(prev1, _mm256_set1_epi8(0x0F)));
    const __m256i byte2High = _mm256_shuffle_epi8(
        table(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
              kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
              kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
              kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
              kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge, kTooShort, kTooShort, kTooShort,
              kTooShort),
        highNibbles(input));
    const __m256i special = _mm256_and_si256(_mm256_and_si256(byte1High, byte1Low), byte2High);

    // Two or three bytes after a three- or four-byte lead, a continuation is due: there the pair
    // check above must have seen exactly "two continuations", and nothing else.
    const __m256i third = _mm256_subs_epu8(bytesBefore<2>(input, previous), _mm256_set1_epi8(0xE0 - 0x80));
    const __m256i fourth = _mm256_subs_epu8(bytesBefore<3>(input, previous), _mm256_set1_epi8(0xF0 - 0x80));
    const __m256i due =
        _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    return _mm256_xor_si256(due, special);
}

// Non-zero when the block ends inside a sequence, which the next block must then complete.
DD_AVX2 __m256i endsIncomplete(__m256i input) {
    const __m256i last =
        _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                         static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
    return _mm256_subs_epu8(input, last);
}

DD_AVX2 bool isWellFormedAvx2(const unsigned char* p, std::size_t size) {
    __m256i error = _mm256_setzero_si256();
    __m256i previous = _mm256_setzero_si256();
    __m256i incomplete = _mm256_setzero_si256();
    const auto step = [&](__m256i input) DD_AVX2 {
        if (_mm256_movemask_epi8(input) == 0) {
            error = _mm256_or_si256(error, incomplete);  // ASCII cannot complete a sequence
        } else {
            error = _mm256_or_si256(error, blockErrors(input, previous));
            incomplete = endsIncomplete(input);
        }
        previous = input;
    };
    std::size_t pos = 0;
    for (; pos + 64 <= size; pos += 64) {
        // The checks are long enough that the core keeps too few loads in flight on its own.
        _mm_prefetch(reinterpret_cast<const char*>(p + pos + 2048), _MM_HINT_T0);
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + pos));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + pos + 32));
        if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) == 0) {
            error = _mm256_or_si256(error, incomplete);
            previous = b;
            continue;
        }
        step(a);
        step(b);
        // Stop early on ill-formed input, but not so often that the test costs more than it saves.
        if ((pos & 0xFFF) == 0 && !_mm256_testz_si256(error, error)) return false;
    }
    // The rest, padded with ASCII zeros: a sequence cut by the end of the text then meets ASCII
    // where a continuation is due, and is caught like any other.
    alignas(32) unsigned char tail[64] = {};
    std::memcpy(tail, p + pos, size - pos);
    step(_mm256_load_si256(reinterpret_cast<const __m256i*>(tail)));
    step(_mm256_load_si256(reinterpret_cast<const __m256i*>(tail + 32)));
    error = _mm256_or_si256(error, incomplete);
    return _mm256_testz_si256(error, error) != 0;
}

bool hasAvx2() {
#ifdef __APPLE__
    // Apple's toolchain cannot link __builtin_cpu_supports (it needs ___cpu_model); the kernel says
    // whether the processor and the system both support AVX2.
    static const bool available = [] {
        int value = 0;
        std::size_t size = sizeof value;
        return sysctlbyname("hw.optional.avx2_0", &value, &size, nullptr, 0) == 0 && value != 0;
    }();
#else
    static const bool available = __builtin_cpu_supports("avx2") != 0;
#endif
    return available;
}
#endif

}  // namespace

bool isWellFormedUtf8(std::string_view bytes) noexcept {
#if DD_TEXT_AVX2
    if (bytes.size() >= 64 && hasAvx2())
        return isWellFormedAvx2(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
#endif
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p < end) {
        // French text is mostly ASCII: skip it sixteen bytes at a time.
        while (end - p >= 16) {
            std::uint64_t a = 0;
            std::uint64_t b = 0;
            std::memcpy(&a, p, 8);
            std::memcpy(&b, p + 8, 8);
            if (((a | b) & kHighBits) != 0) break;
            p += 16;
        }
        if (p == end) break;
        const unsigned lead = *p;
        if (lead < 0x80) {
            ++p;
        } else if (lead < 0xC2) {  // a stray continuation byte, or an overlong two-byte form
            return false;
        } else if (lead < 0xE0) {
            if (end - p < 2 || !isContinuation(p[1])) return false;
            p += 2;
        } else if (lead < 0xF0) {
            if (end - p < 3 || !isContinuation(p[1]) || !isContinuation(p[2])) return false;
            if (lead == 0xE0 && p[1] < 0xA0) return false;  // overlong
            if (lead == 0xED && p[1] > 0x9F) return false;  // surrogate
            p += 3;
        } else if (lead < 0xF5) {
            if (end - p < 4 || !isContinuation(p[1]) || !isContinuation(p[2]) || !isContinuation(p[3]))
                return false;
            if (lead == 0xF0 && p[1] < 0x90) return false;  // overlong
            if (lead == 0xF4 && p[1] > 0x8F) return false;  // above U+10FFFF
            p += 4;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace text
