// libFuzzer target: the line copy through real files and blocks of any size, on every path of
// the copy that this processor runs, against the model of the line rule.
//
// Input: 3 bytes for the copy's block size, 3 more that are kept so that saved inputs stay
// valid, then the script's bytes. The script is written to a real file and copied by
// CopyLinesWithLf into a working file once on each path; each copy is compared with what the
// model says, byte for byte, refusal included; each path's look for a CR or SUB with a plain
// search; and the look for a script already converted with whether the model leaves it as it is.
// Any difference aborts with the texts shown.
#include "AlreadyConverted.h"
#include "Files.h"
#include "LineConvert.h"
#include "LineCopy.h"
#include "LineRuleModel.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

using Outcome = testsupport::LineRuleOutcome;

// Buffer sizes spread evenly over the powers of two, so that tiny buffers (where lines and line
// ends straddle blocks) come up as often as big ones: 1 up to the default size.
std::size_t BufferSize(const std::uint8_t *b)
{
    const unsigned shift = b[0] % 21;
    const std::size_t base = std::size_t{1} << shift;
    const std::size_t size = base + ((std::size_t{b[1]} << 8) | b[2]) % base;
    return std::min(size, conv::kBlockSize);
}

void Fail(const char *what)
{
    std::fprintf(stderr, "fuzz-linecopy: %s: %s\n", what, std::strerror(errno));
    std::abort();
}

std::string g_folder;
std::string g_script;

void RemoveFolder()
{
    ::unlink(g_script.c_str());
    ::rmdir(g_folder.c_str());
}

// One folder for the whole run, in memory where there is /dev/shm: the files are real, the
// disk is not worn. Made inside $CGI_LF_FUZZ_DIR when set (scripts/fuzz removes that one even
// after a crash, which skips the clean-up here).
void MakeFolder()
{
    const char *base = std::getenv("CGI_LF_FUZZ_DIR");
    if (!base || !*base)
        base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/cgi-lf-fuzz.XXXXXX";
    if (!::mkdtemp(pattern.data()))
        Fail("mkdtemp");
    g_folder = pattern;
    g_script = g_folder + "/script.cgi";
    std::atexit(RemoveFolder);
}

[[noreturn]] void Mismatch(const char *what, const conv::CopyPath &path, std::string_view in,
                           std::size_t copyBlock, const Outcome &expected, const Outcome &actual)
{
    const auto refusal = [](const Outcome &o) {
        return o.refusedAt ? "refused at " + std::to_string(*o.refusedAt) : std::string("accepted");
    };
    std::fprintf(stderr,
                 "fuzz-linecopy: %s\n  path: %s, block %zu\n  input:    \"%s\"\n"
                 "  expected: \"%s\" (%s)\n  actual:   \"%s\" (%s)\n",
                 what, path.name, copyBlock, testsupport::Printable(std::string(in)).c_str(),
                 testsupport::Printable(expected.text).c_str(), refusal(expected).c_str(),
                 testsupport::Printable(actual.text).c_str(), refusal(actual).c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    MakeFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::uint8_t header[6] = {};
    const std::size_t headerSize = std::min(size, sizeof header);
    std::memcpy(header, data, headerSize);
    const std::size_t copyBlock = BufferSize(header);
    const std::string_view in(reinterpret_cast<const char *>(data) + headerSize, size - headerSize);
    testsupport::WriteFile(g_script, std::string(in), 0600);
    const Outcome expected = testsupport::ApplyLineRule(in);

    for (const conv::CopyPath &path : conv::CopyPaths()) {
        if (!path.supported())
            continue;
        Outcome copied;
        {
            rt::InputFile script(g_script);
            rt::WorkingFile work(g_folder);
            copied.refusedAt = conv::CopyLinesWithLf(script, work, copyBlock, path);
            copied.text = testsupport::ReadWritten(work); // before the working file goes
        }
        if (copied.refusedAt != expected.refusedAt)
            Mismatch("the refusal differs from the model", path, in, copyBlock, expected, copied);
        // A refused script is never replaced: what the copy wrote before it stopped does not
        // count.
        if (!expected.refusedAt && copied.text != expected.text)
            Mismatch("the copied text differs from the model", path, in, copyBlock, expected,
                     copied);
        // The look for a converted script, on the same bytes: a CR or a SUB anywhere.
        const bool holds = in.find_first_of(std::string_view("\r\x1A", 2)) != in.npos;
        if (path.holdsCrOrSub(in.data(), in.size()) != holds) {
            std::fprintf(stderr, "fuzz-linecopy: the look for a CR or SUB says %d on %s: \"%s\"\n",
                         !holds, path.name, testsupport::Printable(std::string(in)).c_str());
            std::abort();
        }
        rt::InputFile script(g_script);
        const bool still = !expected.refusedAt && expected.text == in;
        if (conv::IsAlreadyConverted(script, path) != still) {
            std::fprintf(stderr,
                         "fuzz-linecopy: the look for a converted script says %d on %s: \"%s\"\n",
                         !still, path.name, testsupport::Printable(std::string(in)).c_str());
            std::abort();
        }
    }
    return 0;
}
