// The copy loop of the line rule.
#include "LineCopy.h"

#include <algorithm>
#include <cstring>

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

Block::Block(std::size_t size)
    : size_(size == 0 ? 1 : size),
      data_(static_cast<char *>(::operator new[](size_, kAlignment)))
{
}

LineReader::LineReader(rt::InputFile &file, std::size_t blockSize) : file_(file), block_(blockSize)
{
}

std::string_view LineReader::Peek()
{
    if (pos_ == len_) {
        pos_ = 0;
        len_ = file_.Read(block_.data(), block_.size());
    }
    return {block_.data() + pos_, len_ - pos_};
}

bool LineReader::AtEnd()
{
    const std::string_view b = Peek();
    return b.empty() || b.front() == kSUB;
}

std::string LineReader::ReadLine()
{
    std::string line;
    lineHadEnd_ = false;
    for (;;) {
        const std::string_view b = Peek();
        if (b.empty())
            return line;
        std::size_t n = std::min(b.find(kCR), b.size());
        n = std::min(b.substr(0, n).find(kSUB), n);
        line.append(b.substr(0, n));
        pos_ += n;
        if (n == b.size())
            continue; // the line goes on in the next block
        if (b[n] == kSUB)
            return line;
        ++pos_; // the CR
        lineHadEnd_ = true;
        const std::string_view next = Peek(); // its LF may start the next block
        if (!next.empty() && next.front() == kLF)
            ++pos_;
        return line;
    }
}

std::optional<std::uint64_t> CopyLinesWithLf(rt::InputFile &in, rt::WorkingFile &out,
                                             std::size_t blockSize)
{
    // Block by block rather than line by line: one search for SUB per block, then the block's
    // text converted in one pass into the output block, which never needs more room than the
    // text it came from.
    const Block input(blockSize), output(blockSize);
    At at = At::LineStart;
    char last = 0; // the last byte of text read
    std::uint64_t offset = 0; // of the block in the file
    for (;;) {
        const std::size_t got = in.Read(input.data(), input.size());
        if (got == 0)
            break;
        const auto *sub = static_cast<const char *>(std::memchr(input.data(), kSUB, got));
        const std::size_t text = sub ? static_cast<std::size_t>(sub - input.data()) : got;
        if (text > 0) {
            const char *end = CopyRun(input.data(), text, output.data(), at);
            out.Write(output.data(), static_cast<std::size_t>(end - output.data()));
            last = input.data()[text - 1];
        }
        if (sub) {
            if (text + 1 < got || in.Read(input.data(), 1) != 0)
                return offset + text;
            break;
        }
        offset += got;
    }
    // The final line: no line end closed it, and it has no LF of its own at its end.
    if (at == At::InLine && last != kLF)
        out.Write(&kLF, 1);
    return std::nullopt;
}

} // namespace conv
