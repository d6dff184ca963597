// The copy loop of the line rule.
#include "LineCopy.h"

#include <algorithm>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace conv {
namespace {

// Where the copy stands after the bytes so far: no line begun (at the start, or after a CR LF),
// right after a CR (an LF now belongs to that line end), or inside a line.
enum class At { LineStart, AfterCr, InLine };

// One byte by the line rule.
inline char *Step(char c, char *out, At &at)
{
    if (c == kCR) {
        *out++ = kLF;
        at = At::AfterCr;
    } else if (c == kLF && at == At::AfterCr) {
        at = At::LineStart;
    } else {
        *out++ = c;
        at = At::InLine;
    }
    return out;
}

#if defined(__SSE2__)
inline __m128i Load(const char *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void Store(char *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
inline unsigned Mask(__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }

// v with every CR turned into an LF; isCr marks v's CRs.
inline __m128i CrAsLf(__m128i v, __m128i isCr)
{
    return _mm_xor_si128(v, _mm_and_si128(isCr, _mm_set1_epi8(kCR ^ kLF)));
}

inline __m128i LoadWithCrAsLf(const char *p)
{
    const __m128i v = Load(p);
    return CrAsLf(v, _mm_cmpeq_epi8(v, _mm_set1_epi8(kCR)));
}

// The line rule on the 16 bytes at in, written at out; reads up to in + 34 and writes up to
// out + 32. afterCr: whether the byte before is a CR, on entry and on return.
inline char *CopyChunk(const char *in, char *out, unsigned &afterCr)
{
    const __m128i v = Load(in);
    const __m128i isCr = _mm_cmpeq_epi8(v, _mm_set1_epi8(kCR));
    const unsigned cr = Mask(isCr);
    const unsigned lf = Mask(_mm_cmpeq_epi8(v, _mm_set1_epi8(kLF)));
    // The LFs that complete a CR LF: they are cut, every other byte goes out.
    const unsigned cut = lf & ((cr << 1) | afterCr);
    afterCr = cr >> 15;
    const unsigned later = cut & (cut - 1);
    if ((later & (later - 1)) == 0) {
        // Up to two cuts, without a branch on where they fall (line ends fall anywhere, and a
        // guess of the branch would miss half the time): the chunk, then the piece behind each
        // cut stored over the rest of it. A cut that is not there points past the chunk.
        const unsigned first = static_cast<unsigned>(__builtin_ctz(cut | 0x10000u));
        const unsigned second = static_cast<unsigned>(__builtin_ctz(later | 0x20000u));
        Store(out, CrAsLf(v, isCr));
        Store(out + first, LoadWithCrAsLf(in + first + 1));
        Store(out + second - 1, LoadWithCrAsLf(in + second + 1));
        return out + 16 - (cut != 0) - (later != 0);
    }
    // Three or more (short lines, empty ones): piece by piece.
    unsigned from = 0;
    for (unsigned rest = cut; rest != 0; rest &= rest - 1) {
        const auto pos = static_cast<unsigned>(__builtin_ctz(rest));
        Store(out, LoadWithCrAsLf(in + from));
        out += pos - from;
        from = pos + 1;
    }
    Store(out, LoadWithCrAsLf(in + from));
    return out + 16 - from;
}
#endif

// Copies the n text bytes at in (no SUB among them) to out by the line rule; out has room for
// n bytes, which is enough, as each byte gives at most one. Returns the end of what it wrote.
// Made for speed, being the whole cost of a conversion besides the system calls: the text is
// read once, 16 bytes at a time, and no byte is handled alone except in the last few dozen.
char *CopyRun(const char *in, std::size_t n, char *out, At &at)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    // A chunk at i is done when i + 48 <= n: CopyChunk reads 34 bytes ahead, and writes 32
    // ahead of out, which never runs ahead of in.
    if (n >= 48) {
        unsigned afterCr = at == At::AfterCr ? 1 : 0;
        for (; i + 96 <= n; i += 64) {
            // 64 bytes with neither CR nor LF (long lines) go out as they are.
            const __m128i v0 = Load(in + i), v1 = Load(in + i + 16), v2 = Load(in + i + 32),
                          v3 = Load(in + i + 48);
            const __m128i crs = _mm_set1_epi8(kCR), lfs = _mm_set1_epi8(kLF);
            const __m128i any = _mm_or_si128(
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v0, crs), _mm_cmpeq_epi8(v0, lfs)),
                             _mm_or_si128(_mm_cmpeq_epi8(v1, crs), _mm_cmpeq_epi8(v1, lfs))),
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v2, crs), _mm_cmpeq_epi8(v2, lfs)),
                             _mm_or_si128(_mm_cmpeq_epi8(v3, crs), _mm_cmpeq_epi8(v3, lfs))));
            if (Mask(any) == 0) {
                Store(out, v0);
                Store(out + 16, v1);
                Store(out + 32, v2);
                Store(out + 48, v3);
                out += 64;
                afterCr = 0;
                continue;
            }
            for (std::size_t c = 0; c < 64; c += 16)
                out = CopyChunk(in + i + c, out, afterCr);
        }
        for (; i + 48 <= n; i += 16)
            out = CopyChunk(in + i, out, afterCr);
        // The state after the last chunk, from its last byte.
        if (afterCr)
            at = At::AfterCr;
        else
            at = in[i - 1] == kLF && in[i - 2] == kCR ? At::LineStart : At::InLine;
    }
#endif
    for (; i < n; ++i)
        out = Step(in[i], out, at);
    return out;
}

} // namespace

void CopyLinesWithLf(LineReader &reader, rt::TextFile &writer)
{
    // Block by block rather than line by line: one search for SUB per block, then the block's
    // text converted straight into the writer's buffer.
    rt::TextFile &file = reader.File();
    At at = At::LineStart;
    for (;;) {
        const std::string_view block = file.Peek();
        if (block.empty())
            break;
        const auto *sub = static_cast<const char *>(std::memchr(block.data(), kSUB, block.size()));
        const std::size_t text = sub ? static_cast<std::size_t>(sub - block.data()) : block.size();
        for (std::size_t done = 0; done < text;) {
            const std::span<char> room = writer.Room();
            const std::size_t n = std::min(room.size(), text - done);
            writer.Commit(static_cast<std::size_t>(CopyRun(block.data() + done, n, room.data(), at)
                                                   - room.data()));
            done += n;
        }
        file.Consume(text);
        if (sub)
            break; // the SUB stays, for SubBeforeEnd
    }
    if (at == At::InLine)
        writer.Write(std::string_view(&kLF, 1)); // the last line had no line end of its own
}

} // namespace conv
