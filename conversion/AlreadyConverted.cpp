// The scan for a script that the line rule leaves as it is.
#include "AlreadyConverted.h"

#include "LineCopy.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace conv {

bool IsAlreadyConverted(rt::InputFile &script, const CopyPath &path, const Progress &progress)
{
    // The last byte first: a script that does not end with an LF (one long line, a Ctrl-Z at
    // its end) needs converting, which only a read of all of it would show otherwise.
    const off_t size = script.Status().st_size;
    if (size > 0) {
        char last = 0;
        // Never digested: a script that is replaced is read again from its start.
        script.Seek(size - 1, false);
        if (script.Read(&last, 1) == 1 && last != kLF)
            return false;
        script.Rewind(false);
    }
    // The first read is short: a script that needs converting shows it in its first line, and
    // it is read again from the start. The others are of a size that stays in the processor's
    // cache between the read and the look (bench: an LF-only script against a plain read).
    constexpr std::size_t kFirstRead = std::size_t{64} << 10;
    const Block block(BlockSizeFor(size, std::size_t{512} << 10));
    std::size_t want = std::min(kFirstRead, block.size());
    char last = kLF; // an empty script stays empty
    std::uint64_t looked = 0;
    for (;;) {
        ReportProgress(progress, looked, static_cast<std::uint64_t>(size));
        const std::size_t got = looked == 0
            ? ReadAtLeast(script, block.data(), want, kBomBeforeShebang.size())
            : script.Read(block.data(), want);
        if (got == 0)
            break;
        // A byte-order mark before "#!" is dropped: the only change may be that one.
        if (looked == 0 && std::string_view(block.data(), got).starts_with(kBomBeforeShebang))
            return false;
        looked += got;
        if (path.holdsCrOrSub(block.data(), got))
            return false;
        last = block.data()[got - 1];
        want = block.size();
    }
    return last == kLF;
}

} // namespace conv
