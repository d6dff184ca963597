// The line rule on one block of text in memory, converted in place: the inner loop of the copy,
// with a vector path for each processor it is built for.
#pragma once

#include <cstddef>

namespace conv {

// Where the conversion stands after the bytes so far: no line begun (at the start, or after a
// CR LF), right after a CR (an LF now belongs to that line end), or inside a line.
enum class At { LineStart, AfterCr, InLine };

struct Converted {
    char *end; // of the converted text, which starts where the block did
    std::size_t text; // bytes of the block taken: up to its first SUB, else all of it
};

// Converts the n bytes at block by the line rule, up to the first SUB, writing the result over
// them from block on: each byte gives at most one, so the result never overtakes what is still
// to be read. at carries the state from the block before to the next.
Converted ConvertInPlace(char *block, std::size_t n, At &at);

// The path that ConvertInPlace runs on in this process: "avx512", "avx2", "sse2" or "portable".
// Chosen once, by what the processor offers, unless the build forced one (CGI_LF_COPY_PATH).
const char *ConvertPath();

} // namespace conv
