// The line rule: how a script's bytes are cut into lines, and the copy that writes each line
// again ending with one LF.
//
// End of text: the end of the file or the first SUB (0x1A). Line end: a CR, with the one LF
// right behind it if there is one. A lone LF is an ordinary byte of its line.
#pragma once

#include "TextFile.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace conv {

inline constexpr char kCR = '\r';
inline constexpr char kLF = '\n';
inline constexpr char kSUB = '\x1A';

// Reads lines by the line rule from a file opened for reading.
class LineReader {
public:
    explicit LineReader(rt::TextFile &file) : file_(file) {}

    // True when the next byte is SUB or no byte is left. Consumes nothing.
    bool AtEnd()
    {
        const std::string_view b = file_.Peek();
        return b.empty() || b.front() == kSUB;
    }

    // The line at the current position (possibly empty); then passes its line end. A SUB is
    // never consumed.
    std::string ReadLine()
    {
        std::string line;
        for (;;) {
            const std::string_view b = file_.Peek();
            if (b.empty())
                return line;
            const auto *cr = static_cast<const char *>(std::memchr(b.data(), kCR, b.size()));
            std::size_t n = cr ? static_cast<std::size_t>(cr - b.data()) : b.size();
            if (const auto *sub = static_cast<const char *>(std::memchr(b.data(), kSUB, n)))
                n = static_cast<std::size_t>(sub - b.data());
            line.append(b.substr(0, n));
            file_.Consume(n);
            if (n == b.size())
                continue; // the line goes on in the next block
            if (b[n] == kSUB)
                return line;
            file_.Consume(1); // CR
            const std::string_view next = file_.Peek(); // the LF may start the next block
            if (!next.empty() && next.front() == kLF)
                file_.Consume(1);
            return line;
        }
    }

    // Call once, when AtEnd is true: the offset of a SUB that has bytes behind it (text the
    // line rule would drop), or nothing when the text ended at the end of the file or at a
    // SUB that is its last byte. Passes that SUB.
    std::optional<std::uint64_t> SubBeforeEnd()
    {
        const std::string_view b = file_.Peek();
        if (b.empty() || b.front() != kSUB)
            return std::nullopt;
        const std::uint64_t offset = file_.Position();
        file_.Consume(1);
        if (file_.Peek().empty())
            return std::nullopt;
        return offset;
    }

    // The file read, for a copy that works on whole blocks rather than line by line.
    rt::TextFile &File() { return file_; }

private:
    rt::TextFile &file_;
};

// Copies every line of reader's text to writer, each followed by one LF. Unlike the old
// tool, no bound on the number of lines: a long script never loses its tail.
void CopyLinesWithLf(LineReader &reader, rt::TextFile &writer);

} // namespace conv
