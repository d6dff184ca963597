// The copy loop of the line rule.
#include "LineCopy.h"

#include "ConvertTexts.h"
#include "InOutError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace conv {
namespace {

// Writes of whole pages at page offsets fill each page of the working file in one go; a write
// that ends inside a page leaves that page to be found and locked again by the next one.
constexpr std::size_t kPage = 4096;
// A large script's text goes out in writes of exactly this size, each at a multiple of it: the
// page cache then gives each write large pages of its own, which it fills whole. Writes of
// other sizes leave large pages shared between two writes, which costs the kernel more.
constexpr std::size_t kWriteUnit = std::size_t{256} << 10;

} // namespace

Block::Block(std::size_t size)
    : size_(size == 0 ? 1 : size),
      data_(static_cast<char *>(::operator new[](size_, kAlignment)))
{
}

std::size_t BlockSizeFor(off_t fileSize, std::size_t most)
{
    const auto bytes = static_cast<std::uint64_t>(std::max<off_t>(fileSize, 0));
    if (bytes >= most)
        return most;
    return std::min<std::size_t>(most, static_cast<std::size_t>(bytes / kPage + 1) * kPage);
}

std::size_t ReadAtLeast(rt::InputFile &in, char *p, std::size_t want, std::size_t least)
{
    std::size_t got = 0;
    while (got < least)
        if (const std::size_t n = in.Read(p + got, want - got); n != 0)
            got += n;
        else
            break;
    return got;
}

void ReportProgress(const Progress &progress, std::uint64_t done, std::uint64_t total)
{
    if (progress && !progress(done, total))
        throw rt::EInOutError(ECANCELED, text::Cancelled());
}

std::optional<std::uint64_t> CopyLinesWithLf(rt::InputFile &in, rt::WorkingFile &out,
                                             std::size_t blockSize, const CopyPath &path,
                                             const Progress &progress)
{
    // One block, read into, converted where it lies (one pass, no second buffer) and written
    // from. The room in front of it holds the converted bytes that did not fill a whole unit of
    // the writes, so that they go out with the next block's.
    const std::size_t size = BlockSizeFor(in.Status().st_size, blockSize == 0 ? 1 : blockSize);
    const auto fileSize = static_cast<std::uint64_t>(std::max<off_t>(in.Status().st_size, 0));
    // The unit of the writes: a page for a small script, whose text is written at its end.
    const std::size_t unit = fileSize > kWriteUnit ? kWriteUnit : kPage;
    // The first block takes at least the opening, which a block of a few bytes would split.
    const std::size_t first = std::max(size, kBomBeforeShebang.size());
    const Block buffer(unit + first);
    char *const body = buffer.data() + unit;
    std::size_t held = 0; // converted bytes not yet written, right in front of body
    At at = At::LineStart;
    char last = 0; // the last byte written or held
    std::uint64_t offset = 0; // of the block in the file
    for (;;) {
        ReportProgress(progress, offset, fileSize);
        const bool opening = offset == 0; // the first block only: every block read holds bytes
        const std::size_t got = opening ? ReadAtLeast(in, body, first, kBomBeforeShebang.size())
                                        : in.Read(body, size);
        if (got == 0)
            break;
        // A dropped byte-order mark: the first block's text starts behind it, and nothing is
        // held in front of it yet.
        const std::size_t skip
            = opening && std::string_view(body, got).starts_with(kBomBeforeShebang) ? kBomSize : 0;
        char *const start = body + skip;
        const std::size_t n = got - skip;
        const Converted c = path.convert(start, n, at);
        if (c.end != start)
            last = c.end[-1];
        char *const from = start - held;
        const auto pending = static_cast<std::size_t>(c.end - from);
        const std::size_t whole = pending / unit * unit;
        for (std::size_t done = 0; done < whole; done += unit)
            out.Write(from + done, unit);
        held = pending - whole;
        std::memmove(body - held, from + whole, held);
        if (c.text < n) {
            char behind = 0;
            if (c.text + 1 < n || in.Read(&behind, 1) != 0)
                return offset + skip + c.text;
            break;
        }
        offset += got;
    }
    // The final line: no line end closed it, and it has no LF of its own at its end. body is
    // free now, right behind the bytes held.
    const bool closeLine = at == At::InLine && last != kLF;
    if (closeLine)
        body[0] = kLF;
    if (held + closeLine > 0)
        out.Write(body - held, held + closeLine);
    return std::nullopt;
}

} // namespace conv
