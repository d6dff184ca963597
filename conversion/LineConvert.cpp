// The line rule on a block in memory: a portable path, and on x86-64 an AVX2 path, both
// compiled in and one of them chosen at run time.
#include "LineConvert.h"

#include "LineCopy.h"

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
    const char *p = in;
    const char *const end = in + text;
    if (p < end && at == At::AfterCr && *p == kLF) {
        ++p;
        at = At::LineStart;
    }
    while (p < end) {
        const auto *cr
            = static_cast<const char *>(std::memchr(p, kCR, static_cast<std::size_t>(end - p)));
        const char *const stop = cr ? cr : end;
        if (stop != p) {
            const auto length = static_cast<std::size_t>(stop - p);
            if (out != p) // until the first cut LF the text is already in place
                std::memmove(out, p, length);
            out += length;
            at = At::InLine;
        }
        if (!cr)
            break;
        *out++ = kLF;
        p = cr + 1;
        at = At::AfterCr;
        if (p < end && *p == kLF) {
            ++p;
            at = At::LineStart;
        }
    }
    return {out, text};
}

Converted ConvertPortable(char *block, std::size_t n, At &at)
{
    return ConvertScalar(block, n, block, at);
}

bool HoldsCrOrSubScalar(const char *p, std::size_t n)
{
    return std::memchr(p, kCR, n) != nullptr || std::memchr(p, kSUB, n) != nullptr;
}

bool Always() { return true; }

#if defined(__x86_64__)

// The AVX2 path is compiled for AVX2 whatever the build's baseline, and run only where the
// processor has it.

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,popcnt")
#endif

namespace avx2 {

// For each 16-bit mask of the bytes of a 16-byte lane that are cut: the shuffle that packs the
// others to the lane's front (pshufb's zeros behind them), 16 bytes. Made at build time
// (MakePackTable.cpp); a text touches only the few rows of its own line lengths.
alignas(16) constexpr char kPack[] =
#include "PackTable.inc"
    ;
static_assert(sizeof kPack == (std::size_t{16} << 16) + 1); // and the literal's NUL

inline const char *PackRow(unsigned mask) { return kPack + std::size_t{16} * mask; }

inline __m256i Load(const char *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

inline void Store(char *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }

inline std::uint32_t Mask(__m256i v, char c)
{
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(c))));
}

// The 32 bytes of w less those that cut marks, stored from out on (out <= where w was loaded
// from): lane by lane, 16 bytes each, so that no store reaches past the 32 bytes.
inline char *Pack32(__m256i w, std::uint32_t cut, char *out)
{
    const unsigned low = cut & 0xffff, high = cut >> 16;
    const __m256i index = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(PackRow(high)),
                                              reinterpret_cast<const __m128i *>(PackRow(low)));
    const __m256i packed = _mm256_shuffle_epi8(w, index);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm256_castsi256_si128(packed));
    out += 16 - __builtin_popcount(low);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm256_extracti128_si256(packed, 1));
    return out + 16 - __builtin_popcount(high);
}

// The CRs of v made LFs.
inline __m256i CrToLf(__m256i v)
{
    const __m256i crs = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(kCR));
    return _mm256_xor_si256(v, _mm256_and_si256(crs, _mm256_set1_epi8(kCR ^ kLF)));
}

// The CRs and SUBs of 64 bytes, as bytes of all ones, its halves folded into one.
inline __m256i Hits(__m256i low, __m256i high)
{
    const __m256i cr = _mm256_set1_epi8(kCR), sub = _mm256_set1_epi8(kSUB);
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(low, cr), _mm256_cmpeq_epi8(low, sub)),
        _mm256_or_si256(_mm256_cmpeq_epi8(high, cr), _mm256_cmpeq_epi8(high, sub)));
}

inline __m256i Hits(const char *p) { return Hits(Load(p), Load(p + 32)); }

inline bool Any(__m256i hits) { return _mm256_testz_si256(hits, hits) == 0; }

// The state after the loop, from the last byte it took: a CR, an LF that completed a CR LF, or
// any other byte.
inline At StateAfter(bool afterCr, bool lastCut)
{
    return afterCr ? At::AfterCr : lastCut ? At::LineStart : At::InLine;
}

Converted ConvertWide(char *block, std::size_t n, At &at)
{
    char *out = block;
    std::size_t i = 0;
    std::uint64_t afterCr = at == At::AfterCr ? 1 : 0;
    std::uint64_t lastCut = 0;
    for (; i + 64 <= n; i += 64) {
        const __m256i low = Load(block + i), high = Load(block + i + 32);
        if (afterCr == 0 && !Any(Hits(low, high))) {
            // No CR, no SUB and no CR just in front: an LF here is an ordinary byte, so the
            // 64 bytes are as they were, and in place until the first cut LF of the block.
            if (out != block + i) {
                Store(out, low);
                Store(out + 32, high);
            }
            out += 64;
            lastCut = 0;
            continue;
        }
        const __m256i sub = _mm256_set1_epi8(kSUB);
        if (Any(_mm256_or_si256(_mm256_cmpeq_epi8(low, sub), _mm256_cmpeq_epi8(high, sub))))
            break; // the end of text is in these 64 bytes: the scalar path finds it
        const std::uint64_t cr = Mask(low, kCR) | std::uint64_t{Mask(high, kCR)} << 32;
        const std::uint64_t lf = Mask(low, kLF) | std::uint64_t{Mask(high, kLF)} << 32;
        const std::uint64_t cut = lf & ((cr << 1) | afterCr);
        afterCr = cr >> 63;
        lastCut = cut >> 63;
        // Both halves are loaded before the first store, and the stores stay inside the 64
        // bytes just loaded (out <= block + i): that makes the conversion in place safe.
        out = Pack32(CrToLf(low), static_cast<std::uint32_t>(cut), out);
        out = Pack32(CrToLf(high), static_cast<std::uint32_t>(cut >> 32), out);
    }
    if (i > 0)
        at = StateAfter(afterCr != 0, lastCut != 0);
    const Converted rest = ConvertScalar(block + i, n - i, out, at);
    return {rest.end, i + rest.text};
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

bool HasAvx2() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"); }

#endif // __x86_64__

constexpr CopyPath kPaths[] = {
#if defined(__x86_64__)
    {"avx2", avx2::ConvertWide, avx2::HoldsCrOrSubWide, HasAvx2},
#endif
    {"portable", ConvertPortable, HoldsCrOrSubScalar, Always},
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
