#pragma once
// Byte-scanning primitives for the tag scanner: find the first byte of a small set in a
// range, sixteen bytes at a time. Tokens in record files are short, so what matters is the
// cost per call, which is why these are inline and avoid library calls.
//
// Every range passed here must be followed by at least 15 readable bytes (the input buffer
// is allocated with that much slack); bytes beyond the range are read but never reported.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nendaro::scan {

// Readable slack a buffer needs after the last byte it scans.
constexpr std::size_t kSlack = 16;

#if defined(__SSE2__)

// Bit i set where byte i of the 16 at p is one of the bytes in set (up to four).
template <char... Set>
inline unsigned matches(const char* p) noexcept {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i any = _mm_setzero_si128();
    ((any = _mm_or_si128(any, _mm_cmpeq_epi8(v, _mm_set1_epi8(Set)))), ...);
    return static_cast<unsigned>(_mm_movemask_epi8(any));
}

#else

template <char... Set>
inline unsigned matches(const char* p) noexcept {
    unsigned bits = 0;
    for (unsigned i = 0; i < 16; ++i) bits |= unsigned(((p[i] == Set) || ...)) << i;
    return bits;
}

#endif

// Mask of the bytes in [p, p + 16) that lie before end.
inline unsigned inRange(const char* p, const char* end) noexcept {
    const std::ptrdiff_t left = end - p;
    return left >= 16 ? 0xFFFFu : (1u << left) - 1;
}

// The first byte in [p, end) that is one of Set, or end.
template <char... Set>
inline const char* findFirst(const char* p, const char* end) noexcept {
    for (; p < end; p += 16) {
        if (const unsigned hits = matches<Set...>(p) & inRange(p, end))
            return p + __builtin_ctz(hits);
    }
    return end;
}

// Whether n bytes at x and y are equal. Inline, eight bytes at a time, as the strings
// compared are short and a library call would cost more than the comparison.
inline bool same(const char* x, const char* y, std::size_t n) noexcept {
    auto word = [](const char* p) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    };
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8)
            if (word(x + i) != word(y + i)) return false;
        return word(x + n - 8) == word(y + n - 8);  // the last eight, overlapping
    }
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return false;
    return true;
}

inline bool same(std::string_view x, std::string_view y) noexcept {
    return x.size() == y.size() && same(x.data(), y.data(), x.size());
}

}  // namespace nendaro::scan
