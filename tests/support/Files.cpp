// File helpers of the tests.
#include "Files.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

namespace testsupport {

// The text comes from errno as it stands here, so this must directly follow the call that failed,
// before another one can change errno.
void Fail(const std::string &what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

std::filesystem::path MakeScratchFolder(const char *stem, const std::filesystem::path &parent)
{
    std::string pattern = (parent / stem).string() + "-XXXXXX";
    // mkdtemp replaces the six X in place, so the string is both the pattern and the resulting
    // path. The new folder has mode 0700; a test that lets another user in must widen it.
    if (::mkdtemp(pattern.data()) == nullptr)
        Fail("mkdtemp " + pattern);
    return pattern;
}

bool AllowsUnnamedFiles(const std::filesystem::path &folder)
{
    // Tries it for real: the path given is the folder itself, and the file vanishes on close,
    // having no name. Failure for another reason, such as a missing folder, also counts as no.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

void WriteFile(const std::string &name, const std::string &bytes, mode_t mode)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a late write error shows in the stream's state tested next.
    // The chmod then sets the exact mode, whatever the umask took away.
    out.close();
    if (!out || ::chmod(name.c_str(), mode) != 0)
        throw std::runtime_error("cannot write the fixture " + name);
}

std::string ReadFile(const std::string &name)
{
    std::ifstream in(name, std::ios::binary);
    if (!in)
        return "<cannot open " + name + ">";
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReadWritten(const rt::WorkingFile &file)
{
    // Opening the descriptor's /proc entry reads from the start with an offset of its own, so the
    // writer's position does not move.
    return ReadFile("/proc/self/fd/" + std::to_string(file.Descriptor()));
}

bool Exists(const std::string &name)
{
    struct stat st {};
    return ::lstat(name.c_str(), &st) == 0;
}

mode_t ModeOf(const std::string &name)
{
    struct stat st {};
    // The file type bits are included: a regular file of mode 0644 gives 0100644.
    return ::lstat(name.c_str(), &st) == 0 ? st.st_mode : 0;
}

void MakeSocket(const std::string &name)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The name needs room for a final zero byte, which the zeroed address supplies, since copy
    // adds none.
    if (name.size() >= sizeof address.sun_path)
        throw std::runtime_error("a socket name too long: " + name);
    name.copy(address.sun_path, name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound
        = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    // Closing the descriptor leaves the socket's name in the folder.
    if (fd >= 0)
        ::close(fd);
    if (!bound)
        throw std::runtime_error("cannot make the socket " + name);
}

std::vector<std::string> Entries(const std::filesystem::path &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

constexpr std::string_view kWorkingStem = ".my-temp.cgi.";
constexpr std::size_t kWorkingLetters = 8;

// Whether text holds a working file's name at at: the stem and eight letters or digits.
bool WorkingFileAt(std::string_view text, std::size_t at)
{
    // at must not lie beyond the end of text, or substr throws.
    if (text.substr(at, kWorkingStem.size()) != kWorkingStem
        || text.size() - at < kWorkingStem.size() + kWorkingLetters)
        return false;
    const std::string_view letters = text.substr(at + kWorkingStem.size(), kWorkingLetters);
    return std::all_of(letters.begin(), letters.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

} // namespace

bool IsWorkingFile(const std::string &name)
{
    // The exact length, 13 + 8 = 21, rules out longer names that merely begin like a working
    // file's.
    return name.size() == kWorkingStem.size() + kWorkingLetters && WorkingFileAt(name, 0);
}

std::vector<std::string> WorkingFiles(const std::filesystem::path &folder)
{
    std::vector<std::string> names = Entries(folder);
    std::erase_if(names, [](const std::string &name) { return !IsWorkingFile(name); });
    return names;
}

std::string Masked(const std::string &text)
{
    std::string out = text;
    // The replacement keeps the length, so offsets stay valid while the search moves on.
    for (std::size_t at = out.find(kWorkingStem); at != std::string::npos;
         at = out.find(kWorkingStem, at + 1))
        if (WorkingFileAt(out, at))
            out.replace(at + kWorkingStem.size(), kWorkingLetters, kWorkingLetters, 'X');
    return out;
}

std::string Printable(const std::string &bytes)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        // The backslash is escaped too, so that a \x in the result is always an escape: a line
        // feed becomes \x0A.
        if (u >= 0x20 && u < 0x7F && u != '\\') {
            out += c;
        } else {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

std::string Difference(const std::string &actual, const std::string &expected)
{
    if (actual == expected)
        return {};
    // When one text is the start of the other, this is the shorter one's length: "ab" against
    // "abc" gives 2.
    const auto at = static_cast<std::size_t>(
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end()).first
        - actual.begin());
    // At offset 50 this shows bytes 30 to 69. The start never exceeds either size, so substr
    // cannot throw.
    const auto near
        = [at](const std::string &s) { return Printable(s.substr(at < 20 ? 0 : at - 20, 40)); };
    return "holds " + std::to_string(actual.size()) + " bytes, expected "
        + std::to_string(expected.size()) + "; first difference at offset " + std::to_string(at)
        + ": \"" + near(actual) + "\" against \"" + near(expected) + "\"";
}

} // namespace testsupport
