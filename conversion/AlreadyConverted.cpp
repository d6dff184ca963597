// The scan for a script that the line rule leaves as it is.
#include "AlreadyConverted.h"

#include "LineCopy.h"

#include <algorithm>
#include <cstring>

namespace conv {

bool IsAlreadyConverted(rt::InputFile &script)
{
    // The first read is short: a script that needs converting shows it in its first line, and
    // it is read again from the start.
    constexpr std::size_t kFirstRead = std::size_t{64} << 10;
    const Block block(kBlockSize);
    std::size_t want = std::min(kFirstRead, block.size());
    char last = kLF; // an empty script stays empty
    while (const std::size_t got = script.Read(block.data(), want)) {
        if (std::memchr(block.data(), kCR, got) != nullptr
            || std::memchr(block.data(), kSUB, got) != nullptr)
            return false;
        last = block.data()[got - 1];
        want = block.size();
    }
    return last == kLF;
}

} // namespace conv
