// The line rule on a block in memory: a portable path, and on x86-64 an AVX2 path, both
// compiled in and one of them chosen at run time.
#include "LineConvert.h"

#include "LineCopy.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace conv {
namespace {

// The line rule on the n bytes at in, written from out on (out <= in: the two may overlap).
// Run by run: libc's memchr and memmove are vectorized wherever it runs, so a long line costs
// little even here; the wide paths leave their tails to it.
Converted ConvertScalar(const char *in, std::size_t n, char *out, At &at)
{
    const auto *sub = static_cast<const char *>(std::memchr(in, kSUB, n));
    const std::size_t text = sub ? static_cast<std::size_t>(sub - in) : n;
    const char *const end = in + text;
    for (const char *p = in; p < end;) {
        if (at == At::AfterCr && *p == kLF) { // the LF of a CR LF
            ++p;
            at = At::LineStart;
            continue;
        }
        const auto *cr
            = static_cast<const char *>(std::memchr(p, kCR, static_cast<std::size_t>(end - p)));
        const char *const stop = cr ? cr : end;
        if (stop != p) {
            const auto length = static_cast<std::size_t>(stop - p);
            if (out != p) // until the first CR LF the text is already in place
                std::memmove(out, p, length);
            out += length;
            at = At::InLine;
        }
        if (!cr)
            break;
        *out++ = kLF;
        p = cr + 1;
        at = At::AfterCr;
    }
    return {out, text};
}

bool HoldsCrOrSubScalar(const char *p, std::size_t n)
{
    return std::memchr(p, kCR, n) != nullptr || std::memchr(p, kSUB, n) != nullptr;
}

#if defined(__x86_64__)

// The AVX2 path is compiled for AVX2, BMI2 (rorx) and POPCNT whatever the build's baseline, and
// run only where the processor has all three.

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi2,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi2,popcnt")
#endif

namespace avx2 {

// For each 16-bit mask of the bytes of a 16-byte lane that go: the shuffle that packs the
// others to the lane's front (pshufb's zeros behind them), 16 bytes. Made at build time
// (MakePackTable.cpp); a text touches only the few rows of its own line lengths.
alignas(16) constexpr char kPack[] =
#include "PackTable.inc"
    ;
static_assert(sizeof kPack == (std::size_t{16} << 16) + 1); // and the literal's NUL

inline __m256i Load(const char *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

inline void Store(char *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }

inline __m256i Is(__m256i v, char c) { return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c)); }

inline std::uint32_t Mask(__m256i bytes)
{
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
}

// The 16 bytes of lane 0 or 1 of 32, less those its 16 bits of cuts mark, stored at to + shift;
// shift then falls by their number. The lane's row lies at 16 times its bits: a rotation and a
// mask find it.
inline void Pack(__m128i bytes, std::uint64_t cuts, int lane, char *to, std::ptrdiff_t &shift)
{
    const std::uint64_t row = std::rotr(cuts, lane == 0 ? 60 : 12) & 0xffff0;
    const __m128i index = _mm_load_si128(reinterpret_cast<const __m128i *>(kPack + row));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + shift), _mm_shuffle_epi8(bytes, index));
    shift -= std::popcount(row);
}

// The CRs and SUBs of 64 bytes, as bytes of all ones, its halves folded into one.
inline __m256i Hits(__m256i low, __m256i high)
{
    return _mm256_or_si256(_mm256_or_si256(Is(low, kCR), Is(low, kSUB)),
                           _mm256_or_si256(Is(high, kCR), Is(high, kSUB)));
}

inline __m256i Hits(const char *p) { return Hits(Load(p), Load(p + 32)); }

inline bool Any(__m256i hits) { return _mm256_testz_si256(hits, hits) == 0; }

// 64 bytes a step, while the byte behind them is in the block too. A CR LF loses its CR and
// a lone CR becomes an LF: whether a CR is followed by an LF is read from memory one byte on,
// where no store has reached yet, so no state passes from one chunk to the next.
Converted ConvertWide(char *block, std::size_t n, At &at)
{
    char *p = block;
    std::ptrdiff_t shift = 0; // the converted text runs up to p + shift
    if (n > 64) {
        if (at == At::AfterCr && *p == kLF) { // the LF of a CR that ended the block before
            ++p;
            shift = -1;
            at = At::LineStart;
        }
        const char *const last = block + n - 65;
#pragma GCC unroll 2
        for (; p <= last; p += 64) {
            const __m256i low = Load(p), high = Load(p + 32);
            const __m256i crLow = Is(low, kCR), crHigh = Is(high, kCR);
            const __m256i subs = _mm256_or_si256(Is(low, kSUB), Is(high, kSUB));
            if (!Any(_mm256_or_si256(_mm256_or_si256(crLow, crHigh), subs))) {
                // No CR and no SUB: the 64 bytes are as they were, and in place until the
                // first CR LF of the block.
                if (shift != 0) {
                    Store(p + shift, low);
                    Store(p + shift + 32, high);
                }
                continue;
            }
            if (Mask(subs) != 0)
                break; // the end of text is in these 64 bytes: the scalar path finds it
            const std::uint64_t cutLow = Mask(_mm256_and_si256(crLow, Is(Load(p + 1), kLF)));
            const std::uint64_t cutHigh = Mask(_mm256_and_si256(crHigh, Is(Load(p + 33), kLF)));
            const __m256i a = _mm256_blendv_epi8(low, _mm256_set1_epi8(kLF), crLow);
            const __m256i b = _mm256_blendv_epi8(high, _mm256_set1_epi8(kLF), crHigh);
            // Everything is loaded before the first store, and each store ends inside the 64
            // bytes just loaded (shift <= 0): that makes the conversion in place safe.
            Pack(_mm256_castsi256_si128(a), cutLow, 0, p, shift);
            Pack(_mm256_extracti128_si256(a, 1), cutLow, 1, p + 16, shift);
            Pack(_mm256_castsi256_si128(b), cutHigh, 0, p + 32, shift);
            Pack(_mm256_extracti128_si256(b, 1), cutHigh, 1, p + 48, shift);
        }
        // The loop drops the CR of a CR LF, not its LF: whatever follows is ordinary text.
        if (p >= block + 64)
            at = At::InLine;
    }
    const auto taken = static_cast<std::size_t>(p - block);
    const Converted rest = ConvertScalar(p, n - taken, p + shift, at);
    return {rest.end, taken + rest.text};
}

bool HoldsCrOrSubWide(const char *p, std::size_t n)
{
    std::size_t i = 0;
    // Four chunks a test: one branch for 256 bytes, read at the speed of the compares.
    for (; i + 256 <= n; i += 256)
        if (Any(_mm256_or_si256(_mm256_or_si256(Hits(p + i), Hits(p + i + 64)),
                                _mm256_or_si256(Hits(p + i + 128), Hits(p + i + 192)))))
            return true;
    for (; i + 64 <= n; i += 64)
        if (Any(Hits(p + i)))
            return true;
    return HoldsCrOrSubScalar(p + i, n - i);
}

} // namespace avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool HasAvx2()
{
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2")
        && __builtin_cpu_supports("popcnt");
}

#endif // __x86_64__

constexpr CopyPath kPaths[] = {
#if defined(__x86_64__)
    {"avx2", avx2::ConvertWide, avx2::HoldsCrOrSubWide, HasAvx2},
#endif
    {"portable",
     [](char *block, std::size_t n, At &at) { return ConvertScalar(block, n, block, at); },
     HoldsCrOrSubScalar, [] { return true; }},
};

} // namespace

std::span<const CopyPath> CopyPaths() { return kPaths; }

const CopyPath &ChooseCopyPath(const char *forced)
{
    if (forced) {
        for (const CopyPath &path : kPaths)
            if (std::string_view(forced) == path.name && path.supported())
                return path;
    }
    for (const CopyPath &path : kPaths)
        if (path.supported())
            return path;
    return kPaths[std::size(kPaths) - 1];
}

const CopyPath &ActiveCopyPath()
{
    static const CopyPath &path = ChooseCopyPath(std::getenv("CGI_LF_COPY_PATH"));
    return path;
}

} // namespace conv
