// The line rule: how a script's bytes are cut into lines, and the copy that writes each line
// again ending with one LF.
//
// End of text: the end of the file or the first SUB (0x1A). Line end: a CR, with the one LF
// right behind it if there is one. A lone LF is an ordinary byte of its line. Every line that
// a line end closes is written followed by one LF; the final line, which the end of text
// closes, gets an LF only if it is not empty and does not already end with one, so that a
// converted script converts to itself. One byte besides: a UTF-8 byte-order mark (EF BB BF) that
// opens the script right before "#!" is dropped, since it hides the interpreter line from the
// kernel and the script cannot start; a byte-order mark anywhere else is text like any other.
#pragma once

#include "ConvertScript.h"
#include "InputFile.h"
#include "LineConvert.h"
#include "WorkingFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

namespace conv {

inline constexpr char kCR = '\r';
inline constexpr char kLF = '\n';
inline constexpr char kSUB = '\x1A';

// The opening that loses its first three bytes, the byte-order mark.
inline constexpr std::string_view kBomBeforeShebang{"\xEF\xBB\xBF#!", 5};
inline constexpr std::size_t kBomSize = 3;

// Reads up to want bytes of in into p, on past short reads (a network or FUSE file system's)
// until at least least of them, or to the end of the file; returns how many.
std::size_t ReadAtLeast(rt::InputFile &in, char *p, std::size_t want, std::size_t least);

// Large blocks: the speed of a conversion is the speed of its reads and writes.
inline constexpr std::size_t kBlockSize = std::size_t{1} << 20;

// A block of memory on a page boundary: the kernel copies to and from an unaligned buffer
// more slowly.
class Block {
public:
    explicit Block(std::size_t size);
    char *data() const { return data_.get(); }
    std::size_t size() const { return size_; }

private:
    static constexpr std::align_val_t kAlignment{4096};
    struct Free {
        void operator()(char *p) const { ::operator delete[](p, kAlignment); }
    };
    std::size_t size_;
    std::unique_ptr<char[], Free> data_;
};

// The size of a block to read a file of fileSize bytes in, at most most: a smaller file gets a
// block of its own size, rounded up to whole pages with a page to spare, so that its end comes
// with the first read (a block of 1 MiB is a mapping of its own, made and released for a few
// KiB of text).
std::size_t BlockSizeFor(off_t fileSize, std::size_t most);

// Tells progress, when there is one, that done bytes of total are read; raises rt::EInOutError
// with ECANCELED when it answers false.
void ReportProgress(const Progress &progress, std::uint64_t done, std::uint64_t total);

// Copies the text of in to out by the line rule, block by block. Returns the offset of a SUB
// that has more bytes behind it (text that the line rule would drop: the caller refuses such
// a file, and out then holds only part of the text), or nothing when the text ended at the end of
// the file or at a SUB that is its last byte. Raises rt::EInOutError when a read or a write fails.
// progress, when given, is asked before each read (the last time with all of the file read);
// on false the copy raises rt::EInOutError with ECANCELED.
// path: the tests run every path the processor has; everyone else takes the process's own.
std::optional<std::uint64_t> CopyLinesWithLf(rt::InputFile &in, rt::WorkingFile &out,
                                             std::size_t blockSize = kBlockSize,
                                             const CopyPath &path = ActiveCopyPath(),
                                             const Progress &progress = {});

} // namespace conv
