// Every system call of a conversion failing in turn, and a really full disk: no script is lost.
#include "ConvertScript.h"
#include "InOutError.h"
#include "Sys.h"
#include "SysOverride.h"
#include "TestFolder.h"
#include "TextFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::Entries;
using testsupport::ModeOf;
using testsupport::ReadFile;
using testsupport::ScopedSysOverride;
using testsupport::ScopedSysTable;
using testsupport::WriteFile;

constexpr const char *kScript = "script.cgi";
// An execute bit to lose, and not the working file's 0600: a mode that was not carried over
// shows.
constexpr mode_t kScriptMode = 0754;

// ---- files of the test's own folder ----

[[noreturn]] void Fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

int OpenDescriptors()
{
    int n = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// Equality of two large texts, told in a line instead of a dump of megabytes.
::testing::AssertionResult SameBytes(const std::string &actual, const std::string &expected)
{
    if (actual == expected)
        return ::testing::AssertionSuccess();
    const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return ::testing::AssertionFailure()
        << "holds " << actual.size() << " bytes, expected " << expected.size()
        << ", first difference at offset " << (diff.first - actual.begin());
}

// A script made on Windows, of at least the given size (several read and write blocks, so that
// a read or a write can fail halfway through). Now and then a lone CR, a line end too.
std::string WindowsScript(std::size_t atLeast)
{
    std::string text = "#!/usr/bin/perl\r\n";
    for (int n = 0; text.size() < atLeast; ++n) {
        text += "print \"line " + std::to_string(n) + "\";";
        if (n % 97 == 0)
            text += '\r';
        text += "\r\n";
    }
    return text;
}

// The line rule written out the plain way, to check the conversion against.
std::string WithLf(const std::string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
    }
    return out;
}

const std::string &Original()
{
    static const std::string text = WindowsScript(3 * rt::TextFile::kDefaultBufferSize);
    return text;
}

const std::string &Converted()
{
    static const std::string text = WithLf(Original());
    return text;
}

// The working folder of a conversion is the current one: enters a folder and leaves it again.
class ScopedCwd {
public:
    explicit ScopedCwd(const fs::path &folder) : saved_(fs::current_path())
    {
        fs::current_path(folder);
    }
    ~ScopedCwd()
    {
        std::error_code ignored;
        fs::current_path(saved_, ignored);
    }
    ScopedCwd(const ScopedCwd &) = delete;
    ScopedCwd &operator=(const ScopedCwd &) = delete;

private:
    fs::path saved_;
};

fs::path MakeTempFolder(const char *stem)
{
    std::string pattern = (fs::temp_directory_path() / stem).string() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        Fail("mkdtemp " + pattern);
    return pattern;
}

// A fresh folder of the test's own, removed with everything in it.
class TempFolder {
public:
    TempFolder() : path_(MakeTempFolder("cgi-lf-failures")) {}
    ~TempFolder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    const fs::path &Path() const { return path_; }

private:
    fs::path path_;
};

std::optional<rt::EInOutError> FailureOf(const std::string &script)
{
    try {
        conv::ConvertScript(script);
    } catch (const rt::EInOutError &e) {
        return e;
    }
    return std::nullopt;
}

// ---- the seam: every call recorded, one chosen call made to fail ----

enum class Call { None, Open, Read, Write, Fsync, Close, Fchmod, Rename };
enum class Target { Other, Script, Working, Folder };

const char *NameOf(Call call)
{
    switch (call) {
    case Call::None:
        return "none";
    case Call::Open:
        return "open";
    case Call::Read:
        return "read";
    case Call::Write:
        return "write";
    case Call::Fsync:
        return "fsync";
    case Call::Close:
        return "close";
    case Call::Fchmod:
        return "fchmod";
    case Call::Rename:
        return "rename";
    }
    return "?";
}

const char *NameOf(Target target)
{
    switch (target) {
    case Target::Other:
        return "other";
    case Target::Script:
        return "script";
    case Target::Working:
        return "working file";
    case Target::Folder:
        return "folder";
    }
    return "?";
}

struct Fault {
    Call call = Call::None;
    Target target = Target::Other;
    int occurrence = 0; // the first, second... such call is the one that fails
    int error = 0;
};

struct Event {
    Call call;
    Target target;
    bool operator==(const Event &) const = default;
};

struct Injector {
    Fault fault;
    int matching = 0; // calls seen so far that fit the fault
    std::map<int, Target> descriptors;
    std::vector<Event> log;
};

Injector g_injector;

// Records the call; true when it is the one that must fail, with errno set as it would be.
bool Strikes(Call call, Target target)
{
    g_injector.log.push_back({call, target});
    const Fault &f = g_injector.fault;
    if (f.call != call || f.target != target || ++g_injector.matching != f.occurrence)
        return false;
    errno = f.error;
    return true;
}

Target TargetOfPath(const char *path, int flags)
{
    if ((flags & O_DIRECTORY) != 0)
        return Target::Folder;
    if (std::strcmp(path, kScript) == 0)
        return Target::Script;
    if (std::strcmp(path, conv::kWorkingFileName) == 0)
        return Target::Working;
    return Target::Other;
}

Target TargetOf(int fd)
{
    const auto it = g_injector.descriptors.find(fd);
    return it == g_injector.descriptors.end() ? Target::Other : it->second;
}

int OpenSeen(const char *path, int flags, mode_t mode)
{
    const Target target = TargetOfPath(path, flags);
    if (Strikes(Call::Open, target))
        return -1;
    const int fd = rt::RealSys().open(path, flags, mode);
    if (fd >= 0)
        g_injector.descriptors[fd] = target;
    return fd;
}

ssize_t ReadSeen(int fd, void *buf, size_t count)
{
    return Strikes(Call::Read, TargetOf(fd)) ? -1 : rt::RealSys().read(fd, buf, count);
}

ssize_t WriteSeen(int fd, const void *buf, size_t count)
{
    return Strikes(Call::Write, TargetOf(fd)) ? -1 : rt::RealSys().write(fd, buf, count);
}

int FsyncSeen(int fd) { return Strikes(Call::Fsync, TargetOf(fd)) ? -1 : rt::RealSys().fsync(fd); }

int CloseSeen(int fd)
{
    const Target target = TargetOf(fd);
    g_injector.descriptors.erase(fd);
    // Linux frees the descriptor even when close reports an error, so the failing close
    // closes too: a leak found here is the code's, not the test's.
    const int result = rt::RealSys().close(fd);
    return Strikes(Call::Close, target) ? -1 : result;
}

int FchmodSeen(int fd, mode_t mode)
{
    return Strikes(Call::Fchmod, TargetOf(fd)) ? -1 : rt::RealSys().fchmod(fd, mode);
}

int RenameSeen(const char *from, const char *to)
{
    const Target target = TargetOfPath(from, 0);
    return Strikes(Call::Rename, target) ? -1 : rt::RealSys().rename(from, to);
}

std::string Describe(const std::vector<Event> &log)
{
    std::ostringstream out;
    for (std::size_t i = 0; i < log.size();) {
        std::size_t j = i;
        while (j < log.size() && log[j] == log[i])
            ++j;
        out << (i == 0 ? "" : ", ") << NameOf(log[i].call) << ' ' << NameOf(log[i].target);
        if (j - i > 1)
            out << " x" << (j - i);
        i = j;
    }
    return out.str();
}

// A folder holding one Windows-made script, entered, with every call of the seam recorded.
class SeamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_injector = {};
        WriteFile(kScript, Original(), kScriptMode);
        rt::Sys().open = OpenSeen;
        rt::Sys().read = ReadSeen;
        rt::Sys().write = WriteSeen;
        rt::Sys().fsync = FsyncSeen;
        rt::Sys().close = CloseSeen;
        rt::Sys().fchmod = FchmodSeen;
        rt::Sys().rename = RenameSeen;
    }

    TempFolder folder_;
    ScopedCwd cwd_{folder_.Path()};
    ScopedSysTable realCalls_;
};

// ---- every step failing in turn ----

struct StepCase {
    const char *name;
    Fault fault;
    const char *named; // what the message must name, as it is quoted there
    bool afterRename; // the script already holds the new text when this step fails
};

void PrintTo(const StepCase &step, std::ostream *out) { *out << step.name; }

// Realistic causes: a failing disk (EIO), a full one (ENOSPC), a folder or file the user may
// not change (EACCES). A read or write fails on its second call, with a first block through.
const StepCase kSteps[] = {
    {"OpenScript_EACCES", {Call::Open, Target::Script, 1, EACCES}, "'script.cgi'", false},
    {"OpenScript_EIO", {Call::Open, Target::Script, 1, EIO}, "'script.cgi'", false},
    {"CreateWorkingFile_ENOSPC", {Call::Open, Target::Working, 1, ENOSPC}, "'my-temp.cgi'", false},
    {"CreateWorkingFile_EACCES", {Call::Open, Target::Working, 1, EACCES}, "'my-temp.cgi'", false},
    {"ReadScriptHalfway_EIO", {Call::Read, Target::Script, 2, EIO}, "'script.cgi'", false},
    {"WriteWorkingFileHalfway_ENOSPC",
     {Call::Write, Target::Working, 2, ENOSPC},
     "'my-temp.cgi'",
     false},
    {"WriteWorkingFileHalfway_EIO", {Call::Write, Target::Working, 2, EIO}, "'my-temp.cgi'", false},
    {"CloseScript_EIO", {Call::Close, Target::Script, 1, EIO}, "'script.cgi'", false},
    {"ChmodWorkingFile_EIO", {Call::Fchmod, Target::Working, 1, EIO}, "'my-temp.cgi'", false},
    {"SyncWorkingFile_EIO", {Call::Fsync, Target::Working, 1, EIO}, "'my-temp.cgi'", false},
    {"SyncWorkingFile_ENOSPC", {Call::Fsync, Target::Working, 1, ENOSPC}, "'my-temp.cgi'", false},
    {"CloseWorkingFile_EIO", {Call::Close, Target::Working, 1, EIO}, "'my-temp.cgi'", false},
    {"RenameOverScript_EACCES",
     {Call::Rename, Target::Working, 1, EACCES},
     "'my-temp.cgi' to 'script.cgi'",
     false},
    {"RenameOverScript_EIO",
     {Call::Rename, Target::Working, 1, EIO},
     "'my-temp.cgi' to 'script.cgi'",
     false},
    {"OpenFolder_EACCES", {Call::Open, Target::Folder, 1, EACCES}, "the folder '.'", true},
    {"SyncFolder_EIO", {Call::Fsync, Target::Folder, 1, EIO}, "the folder '.'", true},
};

class EveryStepFailing : public SeamTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(EveryStepFailing, KeepsTheScriptWholeLeavesNothingAndSaysWhy)
{
    const StepCase &step = GetParam();
    g_injector.fault = step.fault;
    const int descriptors = OpenDescriptors();

    const auto error = FailureOf(kScript);

    ASSERT_GE(g_injector.matching, step.fault.occurrence)
        << "the call to fail never came; calls: " << Describe(g_injector.log);
    ASSERT_TRUE(error.has_value()) << "the conversion reported success";
    const std::string what = error->what();
    EXPECT_EQ(error->ErrorCode(), step.fault.error) << what;
    EXPECT_NE(what.find(std::strerror(step.fault.error)), std::string::npos) << what;
    EXPECT_NE(what.find(step.named), std::string::npos) << what;
    // The user must learn which of the two texts the script now holds.
    EXPECT_NE(what.find(step.afterRename ? "'script.cgi' holds the converted text"
                                         : "'script.cgi' was not changed"),
              std::string::npos)
        << what;

    EXPECT_EQ(OpenDescriptors(), descriptors) << "descriptors leaked";
    EXPECT_TRUE(SameBytes(ReadFile(kScript), step.afterRename ? Converted() : Original()));
    EXPECT_EQ(ModeOf(kScript) & 07777, kScriptMode);
    EXPECT_EQ(Entries("."), std::vector<std::string>{kScript}) << "a working file was left";
}

INSTANTIATE_TEST_SUITE_P(Conversion, EveryStepFailing, ::testing::ValuesIn(kSteps),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the order of a successful conversion ----

using ConversionCalls = SeamTest;

// A crash at any instant must find either the old text or the whole new one under the name:
// so every byte and the mode reach the disk before the rename, and the rename before the
// folder is flushed. A close can report a late write error, so it too comes before the rename.
TEST_F(ConversionCalls, WriteAllThenSyncThenRenameThenSyncFolder)
{
    ASSERT_NO_THROW(conv::ConvertScript(kScript));
    const std::vector<Event> &log = g_injector.log;
    const auto first = [&](Call call, Target target) {
        return std::find(log.begin(), log.end(), Event{call, target}) - log.begin();
    };
    const auto last = [&](Call call, Target target) {
        return log.rend() - std::find(log.rbegin(), log.rend(), Event{call, target}) - 1;
    };
    const auto count = [&](Call call, Target target) {
        return std::count(log.begin(), log.end(), Event{call, target});
    };
    SCOPED_TRACE("calls: " + Describe(log));

    ASSERT_GT(count(Call::Write, Target::Working), 1);
    ASSERT_EQ(count(Call::Fchmod, Target::Working), 1);
    ASSERT_EQ(count(Call::Fsync, Target::Working), 1);
    ASSERT_EQ(count(Call::Rename, Target::Working), 1);
    ASSERT_EQ(count(Call::Fsync, Target::Folder), 1);
    const auto sync = first(Call::Fsync, Target::Working);
    EXPECT_LT(last(Call::Write, Target::Working), sync);
    EXPECT_LT(last(Call::Fchmod, Target::Working), sync);
    EXPECT_LT(sync, first(Call::Close, Target::Working));
    EXPECT_LT(first(Call::Close, Target::Working), first(Call::Rename, Target::Working));
    EXPECT_LT(first(Call::Rename, Target::Working), first(Call::Fsync, Target::Folder));
    // Once the name holds the new file, only the folder is left to flush: a late write, chmod
    // or second rename would act on the script itself.
    const auto rename = first(Call::Rename, Target::Working);
    EXPECT_TRUE(std::all_of(log.begin() + rename + 1, log.end(),
                            [](const Event &e) { return e.target == Target::Folder; }));

    EXPECT_TRUE(SameBytes(ReadFile(kScript), Converted()));
    EXPECT_EQ(ModeOf(kScript) & 07777, kScriptMode);
    EXPECT_EQ(Entries("."), std::vector<std::string>{kScript});
}

// An ordinary user may not give a file away; the owner is kept where allowed, and its refusal
// alone is no reason to leave a script unconverted. As root in CI this is the only way the
// refusal is ever seen.
TEST_F(ConversionCalls, OwnerRefusedStillConvertsWithTheMode)
{
    const ScopedSysOverride refuseOwner(&rt::SysCalls::fchown, [](int, uid_t, gid_t) {
        errno = EPERM;
        return -1;
    });
    ASSERT_NO_THROW(conv::ConvertScript(kScript));
    EXPECT_TRUE(SameBytes(ReadFile(kScript), Converted()));
    EXPECT_EQ(ModeOf(kScript) & 07777, kScriptMode);
    EXPECT_EQ(Entries("."), std::vector<std::string>{kScript});
}

// ---- a real full disk ----

// A tmpfs of a few pages on a fresh folder, unmounted at the end of the scope however the test
// ends.
class SmallTmpfs {
public:
    explicit SmallTmpfs(const char *size) : path_(MakeTempFolder("cgi-lf-fulldisk"))
    {
        const std::string options = std::string("size=") + size + ",mode=0755";
        if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
            mounted_ = true;
        else
            error_ = errno;
    }
    ~SmallTmpfs()
    {
        // Lazily when busy: a mount must never outlive the test.
        if (mounted_ && ::umount2(path_.c_str(), 0) != 0)
            ::umount2(path_.c_str(), MNT_DETACH);
        ::rmdir(path_.c_str());
    }
    SmallTmpfs(const SmallTmpfs &) = delete;
    SmallTmpfs &operator=(const SmallTmpfs &) = delete;

    bool Mounted() const { return mounted_; }
    int Error() const { return error_; }
    const fs::path &Path() const { return path_; }

private:
    fs::path path_;
    bool mounted_ = false;
    int error_ = 0;
};

// Takes every free block of the file system that holds the current folder.
void FillUp(const char *name)
{
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        Fail(std::string("create ") + name);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {}
    const int err = errno;
    ::close(fd);
    if (err != ENOSPC) {
        errno = err;
        Fail(std::string("fill ") + name);
    }
}

TEST(FullDisk, ScriptStaysWholeAndTheErrorSaysNoSpace)
{
    const SmallTmpfs disk("1m");
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(disk.Error())
                     << "), so a real full disk is not tried; the injected ENOSPC cases are";
    const ScopedCwd cwd(disk.Path());
    const std::string original = WindowsScript(256 << 10);
    WriteFile(kScript, original, kScriptMode);
    FillUp("filler");

    const auto error = FailureOf(kScript);

    ASSERT_TRUE(error.has_value()) << "the conversion reported success on a full disk";
    EXPECT_EQ(error->ErrorCode(), ENOSPC);
    EXPECT_NE(std::string(error->what()).find("No space left on device"), std::string::npos)
        << error->what();
    EXPECT_TRUE(SameBytes(ReadFile(kScript), original));
    EXPECT_EQ(ModeOf(kScript) & 07777, kScriptMode);
    EXPECT_EQ(Entries("."), (std::vector<std::string>{"filler", kScript}));

    // With room again, nothing the failed attempt left stands in the way of the next one.
    ASSERT_EQ(::unlink("filler"), 0);
    ASSERT_NO_THROW(conv::ConvertScript(kScript));
    EXPECT_TRUE(SameBytes(ReadFile(kScript), WithLf(original)));
    EXPECT_EQ(ModeOf(kScript) & 07777, kScriptMode);
}

} // namespace
