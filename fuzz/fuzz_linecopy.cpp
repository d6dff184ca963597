// libFuzzer target: the line copy through real files and buffers of any size, against a model.
//
// Input: 3 bytes for the reader's buffer size, 3 for the writer's, then the script's bytes. The
// script is written to a real file, copied by CopyLinesWithLf from one rt::TextFile into another,
// checked with SubBeforeEnd as the conversion does, and the written file is compared with what
// the model below says, byte for byte. Any difference aborts with both texts shown.
#include "LineCopy.h"
#include "TextFile.h"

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

// What a conversion makes of a text: the new text, or the offset of a SUB that has bytes
// behind it (then the script is refused).
struct Outcome {
    std::string text;
    std::optional<std::uint64_t> refusedAt;
};

// The line rule, straight from its definition and sharing no code with the real copy: the text
// ends at the end or at the first SUB; a CR, with the one LF right behind it, ends a line; every
// line is written followed by one LF.
Outcome Model(std::string_view in)
{
    Outcome o;
    const std::size_t end = std::min(in.find('\x1A'), in.size());
    if (end + 1 < in.size())
        o.refusedAt = end;
    bool lineOpen = false; // bytes written since the last line end
    for (std::size_t i = 0; i < end; ++i) {
        if (in[i] != '\r') {
            o.text += in[i];
            lineOpen = true;
            continue;
        }
        o.text += '\n';
        lineOpen = false;
        if (i + 1 < end && in[i + 1] == '\n')
            ++i;
    }
    if (lineOpen)
        o.text += '\n';
    return o;
}

// Buffer sizes spread evenly over the powers of two, so that tiny buffers (where lines and line
// ends straddle blocks) come up as often as big ones: 1 up to the default size.
std::size_t BufferSize(const std::uint8_t *b)
{
    const unsigned shift = b[0] % 21;
    const std::size_t base = std::size_t{1} << shift;
    const std::size_t size = base + ((std::size_t{b[1]} << 8) | b[2]) % base;
    return std::min(size, rt::TextFile::kDefaultBufferSize);
}

void Fail(const char *what)
{
    std::fprintf(stderr, "fuzz-linecopy: %s: %s\n", what, std::strerror(errno));
    std::abort();
}

std::string g_folder;
std::string g_script;
std::string g_work;

void RemoveFolder()
{
    ::unlink(g_script.c_str());
    ::unlink(g_work.c_str());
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
    g_work = g_folder + "/my-temp.cgi";
    std::atexit(RemoveFolder);
}

void WriteFile(const std::string &path, std::string_view bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        Fail("open the script for writing");
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0)
            Fail("write the script");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0)
        Fail("close the script");
}

std::string ReadFile(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Fail("open the working file");
    std::string text;
    char block[65536];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0)
            Fail("read the working file");
        if (n == 0)
            break;
        text.append(block, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

std::string Escaped(std::string_view s)
{
    std::string out;
    for (const unsigned char c : s) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || c >= 0x7F || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

[[noreturn]] void Mismatch(const char *what, std::string_view in, std::size_t readerSize,
                           std::size_t writerSize, const Outcome &expected, const Outcome &actual)
{
    const auto refusal = [](const Outcome &o) {
        return o.refusedAt ? "refused at " + std::to_string(*o.refusedAt) : std::string("accepted");
    };
    std::fprintf(stderr,
                 "fuzz-linecopy: %s\n  buffers: reader %zu, writer %zu\n  input:    \"%s\"\n"
                 "  expected: \"%s\" (%s)\n  actual:   \"%s\" (%s)\n",
                 what, readerSize, writerSize, Escaped(in).c_str(), Escaped(expected.text).c_str(),
                 refusal(expected).c_str(), Escaped(actual.text).c_str(), refusal(actual).c_str());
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
    const std::size_t readerSize = BufferSize(header);
    const std::size_t writerSize = BufferSize(header + 3);
    const std::string_view in(reinterpret_cast<const char *>(data) + headerSize, size - headerSize);

    WriteFile(g_script, in);
    ::unlink(g_work.c_str()); // Rewrite creates a new file only

    Outcome actual;
    {
        rt::TextFile script(readerSize);
        script.AssignFile(g_script);
        script.Reset();
        rt::TextFile work(writerSize);
        work.AssignFile(g_work);
        work.Rewrite();
        conv::LineReader reader(script);
        conv::CopyLinesWithLf(reader, work);
        actual.refusedAt = reader.SubBeforeEnd();
        work.Sync();
        work.CloseFile();
        script.CloseFile();
    }
    actual.text = ReadFile(g_work);

    const Outcome expected = Model(in);
    if (actual.refusedAt != expected.refusedAt)
        Mismatch("the refusal differs from the model", in, readerSize, writerSize, expected,
                 actual);
    if (actual.text != expected.text)
        Mismatch("the written text differs from the model", in, readerSize, writerSize, expected,
                 actual);
    return 0;
}
