// The line rule on a block in memory: a portable path, an SSE2 path (every x86-64), an AVX2 path
// and an AVX-512 (VBMI2) path, one of them chosen at run time.
#include "LineConvert.h"

#include "LineCopy.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace conv {
namespace {

// The line rule on the n bytes at in, written from out on (out <= in: the two may overlap).
// Run by run: libc's memchr and memmove are vectorized wherever it runs, so a long line costs
// little even here.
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

[[maybe_unused]] Converted ConvertPortable(char *block, std::size_t n, At &at)
{
    return ConvertScalar(block, n, block, at);
}

// The state after a vector loop, from the last byte it took: a CR, an LF that completed a CR LF,
// or any other byte.
[[maybe_unused]] At StateAfter(bool afterCr, bool lastCut)
{
    return afterCr ? At::AfterCr : lastCut ? At::LineStart : At::InLine;
}

#if defined(__x86_64__)

// --- SSE2 -----------------------------------------------------------------------------------
// Without a byte shuffle: the bytes behind the k-th cut LF of a chunk are those of the same
// chunk loaded k bytes further on, so the result is a selection among a few shifted loads, made
// in registers. All loads come before the one store, which stays inside the chunk's own bytes:
// that is what makes the conversion in place safe.

inline __m128i Load16(const char *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline void Store16(char *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
inline unsigned Mask16(__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }

inline __m128i CrAsLf(__m128i v)
{
    const __m128i isCr = _mm_cmpeq_epi8(v, _mm_set1_epi8(kCR));
    return _mm_xor_si128(v, _mm_and_si128(isCr, _mm_set1_epi8(kCR ^ kLF)));
}

// b where mask is set, else a.
inline __m128i Select(__m128i mask, __m128i b, __m128i a)
{
    return _mm_or_si128(_mm_and_si128(mask, b), _mm_andnot_si128(mask, a));
}

// kLanes.from[k]: the lanes j >= k, for k up to 17 (past the last lane: none). A load, where
// SSE2 would need four instructions to spread k over the lanes for a compare.
struct LaneMasks {
    alignas(16) unsigned char from[18][16];
};

constexpr LaneMasks MakeLaneMasks()
{
    LaneMasks t{};
    for (unsigned k = 0; k < 18; ++k)
        for (unsigned j = 0; j < 16; ++j)
            t.from[k][j] = j >= k ? 0xff : 0;
    return t;
}

constexpr LaneMasks kLanes = MakeLaneMasks();

inline __m128i LanesFrom(int k)
{
    return _mm_load_si128(reinterpret_cast<const __m128i *>(kLanes.from[k]));
}

// The 16 bytes at in, converted and stored at out (out <= in). Reads up to in + 24 (a chunk
// cuts at most 8 LFs). afterCr: whether the byte before is a CR, on entry and on return. The
// bytes are selected first and their CRs turned into LFs once, after.
inline char *ChunkSse2(const char *in, char *out, unsigned &afterCr, unsigned &lastCut)
{
    const __m128i v = Load16(in);
    const unsigned cr = Mask16(_mm_cmpeq_epi8(v, _mm_set1_epi8(kCR)));
    const unsigned lf = Mask16(_mm_cmpeq_epi8(v, _mm_set1_epi8(kLF)));
    const unsigned cut = lf & ((cr << 1) | afterCr);
    afterCr = cr >> 15;
    lastCut = cut >> 15;
    const unsigned later = cut & (cut - 1);
    __m128i r = v;
    if ((later & (later - 1)) == 0) {
        // Up to two cuts, the usual case, without a branch on where they fall: a cut that is not
        // there selects no lane.
        const auto first = static_cast<int>(__builtin_ctz(cut | 0x10000u));
        const auto second = static_cast<int>(__builtin_ctz(later | 0x20000u));
        r = Select(LanesFrom(first), Load16(in + 1), r);
        r = Select(LanesFrom(second - 1), Load16(in + 2), r);
        Store16(out, CrAsLf(r));
        return out + 16 - (cut != 0) - (later != 0);
    }
    int k = 0;
    for (unsigned rest = cut; rest != 0; rest &= rest - 1) {
        ++k;
        const auto at = static_cast<int>(__builtin_ctz(rest));
        r = Select(LanesFrom(at - k + 1), Load16(in + k), r);
    }
    Store16(out, CrAsLf(r));
    return out + 16 - k;
}

[[maybe_unused]] Converted ConvertSse2(char *block, std::size_t n, At &at)
{
    const auto *sub = static_cast<const char *>(std::memchr(block, kSUB, n));
    const std::size_t text = sub ? static_cast<std::size_t>(sub - block) : n;
    char *out = block;
    std::size_t i = 0;
    if (text >= 80) {
        unsigned afterCr = at == At::AfterCr ? 1 : 0;
        unsigned lastCut = 0;
        const __m128i crs = _mm_set1_epi8(kCR), lfs = _mm_set1_epi8(kLF);
        // 8 bytes of reach past the 64 for the chunks' shifted loads.
        for (; i + 72 <= text; i += 64) {
            const __m128i v0 = Load16(block + i), v1 = Load16(block + i + 16),
                          v2 = Load16(block + i + 32), v3 = Load16(block + i + 48);
            const __m128i any = _mm_or_si128(
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v0, crs), _mm_cmpeq_epi8(v0, lfs)),
                             _mm_or_si128(_mm_cmpeq_epi8(v1, crs), _mm_cmpeq_epi8(v1, lfs))),
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v2, crs), _mm_cmpeq_epi8(v2, lfs)),
                             _mm_or_si128(_mm_cmpeq_epi8(v3, crs), _mm_cmpeq_epi8(v3, lfs))));
            if (Mask16(any) == 0) {
                // 64 bytes of one line (long lines): as they are.
                Store16(out, v0);
                Store16(out + 16, v1);
                Store16(out + 32, v2);
                Store16(out + 48, v3);
                out += 64;
                afterCr = lastCut = 0;
                continue;
            }
            for (std::size_t c = 0; c < 64; c += 16)
                out = ChunkSse2(block + i + c, out, afterCr, lastCut);
        }
        at = StateAfter(afterCr, lastCut);
    }
    const Converted rest = ConvertScalar(block + i, text - i, out, at);
    return {rest.end, text};
}

// --- AVX2 -----------------------------------------------------------------------------------
// Compiled for AVX2 whatever the build's baseline, and run only where the processor has it.
#define CGI_LF_AVX2 __attribute__((target("avx2")))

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

CGI_LF_AVX2 inline __m128i Load8(const unsigned char *p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}

CGI_LF_AVX2 inline void Store8(char *p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
}

// The 32 bytes of w less those that cut marks, stored from out on (out <= where w was loaded
// from): group by group, 8 bytes each, so that no store reaches past the 32 bytes.
CGI_LF_AVX2 inline char *Pack32(__m256i w, std::uint32_t cut, char *out)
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

CGI_LF_AVX2 inline std::uint32_t Mask32(__m256i v)
{
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
}

[[maybe_unused]] CGI_LF_AVX2 Converted ConvertAvx2(char *block, std::size_t n, At &at)
{
    char *out = block;
    std::size_t i = 0;
    if (n >= 64) {
        const __m256i crs = _mm256_set1_epi8(kCR), lfs = _mm256_set1_epi8(kLF),
                      subs = _mm256_set1_epi8(kSUB), flip = _mm256_set1_epi8(kCR ^ kLF);
        std::uint64_t afterCr = at == At::AfterCr ? 1 : 0;
        std::uint64_t lastCut = 0;
        for (; i + 64 <= n; i += 64) {
            const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block + i));
            const __m256i v1
                = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block + i + 32));
            const __m256i cr0 = _mm256_cmpeq_epi8(v0, crs), cr1 = _mm256_cmpeq_epi8(v1, crs);
            const __m256i lf0 = _mm256_cmpeq_epi8(v0, lfs), lf1 = _mm256_cmpeq_epi8(v1, lfs);
            const __m256i sub
                = _mm256_or_si256(_mm256_cmpeq_epi8(v0, subs), _mm256_cmpeq_epi8(v1, subs));
            const __m256i any = _mm256_or_si256(_mm256_or_si256(cr0, cr1),
                                                _mm256_or_si256(_mm256_or_si256(lf0, lf1), sub));
            if (_mm256_testz_si256(any, any)) {
                // 64 bytes of one line (long lines): as they are.
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), v0);
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32), v1);
                out += 64;
                afterCr = lastCut = 0;
                continue;
            }
            if (!_mm256_testz_si256(sub, sub))
                break; // the end of text is in these 64 bytes: the scalar path finds it
            const std::uint64_t cr = Mask32(cr0) | std::uint64_t{Mask32(cr1)} << 32;
            const std::uint64_t lf = Mask32(lf0) | std::uint64_t{Mask32(lf1)} << 32;
            const std::uint64_t cut = lf & ((cr << 1) | afterCr);
            afterCr = cr >> 63;
            lastCut = cut >> 63;
            // Both halves are in registers before the first store.
            const __m256i w0 = _mm256_xor_si256(v0, _mm256_and_si256(cr0, flip));
            const __m256i w1 = _mm256_xor_si256(v1, _mm256_and_si256(cr1, flip));
            out = Pack32(w0, static_cast<std::uint32_t>(cut), out);
            out = Pack32(w1, static_cast<std::uint32_t>(cut >> 32), out);
        }
        if (i > 0)
            at = StateAfter(afterCr != 0, lastCut != 0);
    }
    const Converted rest = ConvertScalar(block + i, n - i, out, at);
    return {rest.end, i + rest.text};
}

#undef CGI_LF_AVX2

// --- AVX-512 ---------------------------------------------------------------------------------
// VBMI2's byte compress packs the kept bytes of 64 in one instruction, for any number of cuts.
#define CGI_LF_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt")))

[[maybe_unused]] CGI_LF_AVX512 Converted ConvertAvx512(char *block, std::size_t n, At &at)
{
    char *out = block;
    std::size_t i = 0;
    if (n >= 64) {
        const __m512i crs = _mm512_set1_epi8(kCR), lfs = _mm512_set1_epi8(kLF),
                      subs = _mm512_set1_epi8(kSUB);
        std::uint64_t afterCr = at == At::AfterCr ? 1 : 0;
        std::uint64_t lastCut = 0;
        for (; i + 64 <= n; i += 64) {
            const __m512i v = _mm512_loadu_si512(block + i);
            const std::uint64_t cr = _mm512_cmpeq_epi8_mask(v, crs);
            const std::uint64_t lf = _mm512_cmpeq_epi8_mask(v, lfs);
            const std::uint64_t sub = _mm512_cmpeq_epi8_mask(v, subs);
            if ((cr | lf | sub) == 0) {
                // 64 bytes of one line (long lines): the compress would only cost.
                _mm512_storeu_si512(out, v);
                out += 64;
                afterCr = lastCut = 0;
                continue;
            }
            if (sub != 0)
                break; // the end of text is in these 64 bytes: the scalar path finds it
            const std::uint64_t cut = lf & ((cr << 1) | afterCr);
            afterCr = cr >> 63;
            lastCut = cut >> 63;
            const __m512i w = _mm512_mask_mov_epi8(v, cr, lfs);
            // A full store from out <= block + i stays inside the 64 bytes just loaded.
            _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(~cut, w));
            out += 64 - __builtin_popcountll(cut);
        }
        if (i > 0)
            at = StateAfter(afterCr != 0, lastCut != 0);
    }
    const Converted rest = ConvertScalar(block + i, n - i, out, at);
    return {rest.end, i + rest.text};
}

#undef CGI_LF_AVX512

#endif // __x86_64__

struct Path {
    const char *name;
    Converted (*convert)(char *block, std::size_t n, At &at);
};

Path ChoosePath()
{
#if defined(CGI_LF_COPY_PATH_PORTABLE)
    return {"portable", ConvertPortable};
#elif defined(CGI_LF_COPY_PATH_SSE2) || defined(CGI_LF_COPY_PATH_AVX2)                             \
    || defined(CGI_LF_COPY_PATH_AVX512)
#if !defined(__x86_64__)
#error "CGI_LF_COPY_PATH=sse2, avx2 and avx512 are for x86-64"
#elif defined(CGI_LF_COPY_PATH_SSE2)
    return {"sse2", ConvertSse2};
#elif defined(CGI_LF_COPY_PATH_AVX2)
    return {"avx2", ConvertAvx2};
#else
    return {"avx512", ConvertAvx512};
#endif
#elif defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
        && __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("popcnt"))
        return {"avx512", ConvertAvx512};
    if (__builtin_cpu_supports("avx2"))
        return {"avx2", ConvertAvx2};
    return {"sse2", ConvertSse2};
#else
    return {"portable", ConvertPortable};
#endif
}

const Path &ThePath()
{
    static const Path path = ChoosePath();
    return path;
}

} // namespace

Converted ConvertInPlace(char *block, std::size_t n, At &at)
{
    return ThePath().convert(block, n, at);
}

const char *ConvertPath() { return ThePath().name; }

} // namespace conv
