// The scan for a script that the line rule leaves as it is.
#include "AlreadyConverted.h"

#include "LineCopy.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace conv {
namespace {

#if defined(__x86_64__)
// One pass over the block for both bytes, where two memchr would read it twice: it is read
// from the cache at the speed of the compares.
__attribute__((target("avx2"))) bool HoldsCrOrSubAvx2(const char *p, std::size_t n)
{
    const __m256i cr = _mm256_set1_epi8(kCR), sub = _mm256_set1_epi8(kSUB);
    const auto hits = [&](std::size_t at) __attribute__((target("avx2")))
    {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + at));
        return _mm256_or_si256(_mm256_cmpeq_epi8(v, cr), _mm256_cmpeq_epi8(v, sub));
    };
    std::size_t i = 0;
    for (; i + 128 <= n; i += 128) {
        const __m256i any = _mm256_or_si256(_mm256_or_si256(hits(i), hits(i + 32)),
                                            _mm256_or_si256(hits(i + 64), hits(i + 96)));
        if (_mm256_testz_si256(any, any) == 0)
            return true;
    }
    for (; i < n; ++i)
        if (p[i] == kCR || p[i] == kSUB)
            return true;
    return false;
}
#endif

bool HoldsCrOrSub(const char *p, std::size_t n)
{
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return HoldsCrOrSubAvx2(p, n);
#endif
    return std::memchr(p, kCR, n) != nullptr || std::memchr(p, kSUB, n) != nullptr;
}

} // namespace

bool IsAlreadyConverted(rt::InputFile &script)
{
    // The last byte first: a script that does not end with an LF (one long line, a Ctrl-Z at
    // its end) needs converting, which only a read of all of it would show otherwise.
    const off_t size = script.Status().st_size;
    if (size > 0) {
        char last = 0;
        script.Seek(size - 1);
        if (script.Read(&last, 1) == 1 && last != kLF)
            return false;
        script.Rewind();
    }
    // The first read is short: a script that needs converting shows it in its first line, and
    // it is read again from the start. The others are of a size that stays in the processor's
    // cache between the read and the look (bench: an LF-only script against a plain read).
    // A small script gets a block of its own size, with a page to spare for its end.
    constexpr std::size_t kFirstRead = std::size_t{64} << 10;
    constexpr std::size_t kBlock = std::size_t{512} << 10;
    constexpr std::size_t kPage = 4096;
    const auto whole = static_cast<std::uint64_t>(std::max<off_t>(size, 0));
    const Block block(whole < kBlock ? static_cast<std::size_t>(whole / kPage + 1) * kPage
                                     : kBlock);
    std::size_t want = std::min(kFirstRead, block.size());
    char last = kLF; // an empty script stays empty
    while (const std::size_t got = script.Read(block.data(), want)) {
        if (HoldsCrOrSub(block.data(), got))
            return false;
        last = block.data()[got - 1];
        want = block.size();
    }
    return last == kLF;
}

} // namespace conv
