// The line rule on one block of text in memory, converted in place: the inner loop of the copy,
// with a path for each instruction set this build holds, one of them chosen at run time.
#pragma once

#include <cstddef>
#include <span>

namespace conv {

// Where the conversion stands after the bytes so far: no line begun (at the start, or after a
// CR LF), right after a CR (an LF now belongs to that line end), or inside a line (which the
// wide path also says after a CR LF: the copy tells a line end by its last byte, an LF).
enum class At : unsigned char { LineStart, AfterCr, InLine };

struct Converted {
    char *end; // of the converted text, which starts where the block did
    std::size_t text; // bytes of the block taken: up to its first SUB, else all of it
};

// Converts the n bytes at block by the line rule, up to the first SUB, writing the result over
// them from block on: each byte gives at most one, so the result never overtakes what is still
// to be read. at carries the state from the block before to the next.
using ConvertFunction = Converted (*)(char *block, std::size_t n, At &at);

// Whether the n bytes at p hold a CR or a SUB: bytes that the line rule would change (an LF
// alone changes only at the end of the text).
using FindFunction = bool (*)(const char *p, std::size_t n);

// One way of running the line rule: its name ("avx2", "portable"), its function, the
// look for a byte it would change, and whether this processor runs it (calling an unsupported
// one faults on an illegal instruction).
struct CopyPath {
    const char *name;
    ConvertFunction convert;
    FindFunction holdsCrOrSub;
    bool (*supported)();
};

// Every path this build holds, the widest first; "portable" is last and runs everywhere.
std::span<const CopyPath> CopyPaths();

// The path named forced, where this processor runs it; otherwise (no name, an unknown one, or
// one the processor lacks) the widest path it runs.
const CopyPath &ChooseCopyPath(const char *forced);

// The path of this process: chosen once, at its first use, from the environment variable
// CGI_LF_COPY_PATH (portable or avx2), else the widest the processor runs.
const CopyPath &ActiveCopyPath();

} // namespace conv
