// The line rule on a block in memory: a portable path, and on x86-64 an AVX2 and an AVX-512
// (VBMI2) path, every one compiled in and one of them chosen at run time.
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

// The bytes of one 64-byte chunk that matter, one bit a byte.
struct Marks {
    std::uint64_t cr, lf, sub;
};

#if defined(__x86_64__)

// Each wide path is compiled for its instruction set whatever the build's baseline, and run only
// where the processor has it.

// --- AVX2 -----------------------------------------------------------------------------------

// For each 8-bit mask of the bytes of a group that are cut: the shuffle that packs the others to
// its front (16 bytes: for the group in the low half of a lane, then for the one in the high
// half), and how many there are.
struct PackTable {
    alignas(16) unsigned char index[256][16];
    unsigned char kept[256];
};

constexpr PackTable MakePackTable()
{
    PackTable t{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned k = 0;
        for (unsigned j = 0; j < 8; ++j) {
            if ((mask >> j & 1) == 0) {
                t.index[mask][k] = static_cast<unsigned char>(j);
                t.index[mask][8 + k] = static_cast<unsigned char>(8 + j);
                ++k;
            }
        }
        t.kept[mask] = static_cast<unsigned char>(k);
        for (unsigned j = k; j < 8; ++j)
            t.index[mask][j] = t.index[mask][8 + j] = 0x80; // a zero byte, past the kept ones
    }
    return t;
}

constexpr PackTable kPack = MakePackTable();

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace avx2 {

struct Chunk {
    __m256i low, high;
};

inline Chunk Load(const char *p)
{
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32))};
}

inline void Store(char *p, const Chunk &v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v.low);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + 32), v.high);
}

inline std::uint64_t Mask(const Chunk &v, char c)
{
    const __m256i cs = _mm256_set1_epi8(c);
    const auto low = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v.low, cs)));
    const auto high
        = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v.high, cs)));
    return low | std::uint64_t{high} << 32;
}

inline Marks Find(const Chunk &v) { return {Mask(v, kCR), Mask(v, kLF), Mask(v, kSUB)}; }

// The CRs and SUBs of a chunk, as bytes of all ones, its halves folded into one.
inline __m256i Hits(const Chunk &v)
{
    const __m256i cr = _mm256_set1_epi8(kCR), sub = _mm256_set1_epi8(kSUB);
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(v.low, cr), _mm256_cmpeq_epi8(v.low, sub)),
        _mm256_or_si256(_mm256_cmpeq_epi8(v.high, cr), _mm256_cmpeq_epi8(v.high, sub)));
}

inline bool Any(__m256i hits) { return _mm256_testz_si256(hits, hits) == 0; }

inline __m128i Load8(const unsigned char *p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}

inline void Store8(char *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); }

// The 32 bytes of w less those that cut marks, stored from out on (out <= where w was loaded
// from): group by group, 8 bytes each, so that no store reaches past the 32 bytes.
inline char *Pack32(__m256i w, std::uint32_t cut, char *out)
{
    const unsigned m0 = cut & 0xff, m1 = cut >> 8 & 0xff, m2 = cut >> 16 & 0xff, m3 = cut >> 24;
    const __m128i low = _mm_unpacklo_epi64(Load8(kPack.index[m0]), Load8(kPack.index[m1] + 8));
    const __m128i high = _mm_unpacklo_epi64(Load8(kPack.index[m2]), Load8(kPack.index[m3] + 8));
    const __m256i packed = _mm256_shuffle_epi8(w, _mm256_set_m128i(high, low));
    const __m128i lane0 = _mm256_castsi256_si128(packed);
    const __m128i lane1 = _mm256_extracti128_si256(packed, 1);
    Store8(out, lane0);
    out += kPack.kept[m0];
    Store8(out, _mm_unpackhi_epi64(lane0, lane0));
    out += kPack.kept[m1];
    Store8(out, lane1);
    out += kPack.kept[m2];
    Store8(out, _mm_unpackhi_epi64(lane1, lane1));
    return out + kPack.kept[m3];
}

inline char *StoreConverted(char *out, const Chunk &v, std::uint64_t, std::uint64_t cut)
{
    const __m256i crs = _mm256_set1_epi8(kCR), flip = _mm256_set1_epi8(kCR ^ kLF);
    const __m256i low
        = _mm256_xor_si256(v.low, _mm256_and_si256(_mm256_cmpeq_epi8(v.low, crs), flip));
    const __m256i high
        = _mm256_xor_si256(v.high, _mm256_and_si256(_mm256_cmpeq_epi8(v.high, crs), flip));
    out = Pack32(low, static_cast<std::uint32_t>(cut), out);
    return Pack32(high, static_cast<std::uint32_t>(cut >> 32), out);
}

#include "LineConvert.inc"

} // namespace avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// --- AVX-512 ---------------------------------------------------------------------------------
// VBMI2's byte compress packs the kept bytes of 64 in one instruction, for any number of cuts.

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))),       \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vbmi2,popcnt")
#endif

namespace avx512 {

using Chunk = __m512i;

inline Chunk Load(const char *p) { return _mm512_loadu_si512(p); }

inline void Store(char *p, Chunk v) { _mm512_storeu_si512(p, v); }

inline Marks Find(Chunk v)
{
    return {_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(kCR)),
            _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(kLF)),
            _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(kSUB))};
}

// The CRs and SUBs of a chunk, one bit a byte.
inline __mmask64 Hits(Chunk v)
{
    return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(kCR))
        | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(kSUB));
}

inline bool Any(__mmask64 hits) { return hits != 0; }

inline char *StoreConverted(char *out, Chunk v, std::uint64_t cr, std::uint64_t cut)
{
    const __m512i w = _mm512_mask_mov_epi8(v, cr, _mm512_set1_epi8(kLF));
    // A full store from out <= where v was loaded from stays inside its 64 bytes.
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(~cut, w));
    return out + 64 - __builtin_popcountll(cut);
}

#include "LineConvert.inc"

} // namespace avx512

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool HasAvx2() { return __builtin_cpu_supports("avx2"); }

bool HasAvx512() // with the OS saving the AVX-512 registers, which libgcc's check includes
{
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
        && __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("popcnt");
}

#endif // __x86_64__

constexpr CopyPath kPaths[] = {
#if defined(__x86_64__)
    {"avx512", avx512::ConvertWide, avx512::HoldsCrOrSubWide, HasAvx512},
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
