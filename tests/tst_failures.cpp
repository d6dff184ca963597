// Every system call of a conversion failing in turn, a file changed at a chosen instant, file
// systems that cannot do everything, and a really full disk: no script is lost.
#include "ConvertScript.h"
#include "Files.h"
#include "InOutError.h"
#include "LineCopy.h"
#include "LineRuleModel.h"
#include "Messages.h"
#include "Sys.h"
#include "SysOverride.h"
#include "TempFolder.h"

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
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ConvertedText;
using testsupport::Difference;
using testsupport::Entries;
using testsupport::ModeOf;
using testsupport::ReadFile;
using testsupport::ScopedSysOverride;
using testsupport::ScopedSysTable;
using testsupport::TempFolder;
using testsupport::WriteFile;

constexpr const char *kScript = "script.cgi";
// An execute bit to lose, and not the working file's 0600: a mode that was not carried over
// shows.
constexpr mode_t kScriptMode = 0754;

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

const std::string &Original()
{
    static const std::string text = WindowsScript(3 * conv::kBlockSize);
    return text;
}

const std::string &Converted()
{
    static const std::string text = ConvertedText(Original());
    return text;
}

fs::path MakeTempFolder(const char *stem)
{
    std::string pattern = (fs::temp_directory_path() / stem).string() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        Fail("mkdtemp " + pattern);
    return pattern;
}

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

enum class Call {
    None,
    Open,
    Read,
    Write,
    Fsync,
    Close,
    Fchmod,
    CopyAcl,
    CopyXattrs,
    Rename,
    Unlink
};
enum class Target { Other, Script, Working, Folder };

const char *NameOf(Call call)
{
    static const char *const names[]
        = {"none",   "open",     "read",        "write",  "fsync", "close",
           "fchmod", "copy ACL", "copy xattrs", "rename", "unlink"};
    return names[static_cast<int>(call)];
}

const char *NameOf(Target target)
{
    static const char *const names[] = {"other", "script", "working file", "folder"};
    return names[static_cast<int>(target)];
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
    // Run once, just before the first call that fits it goes to the system: another program
    // acting at a chosen instant.
    Event meddleAt{Call::None, Target::Other};
    std::function<void()> meddle;
};

Injector g_injector;

// Records the call; true when it is the one that must fail, with errno set as it would be.
bool Strikes(Call call, Target target)
{
    g_injector.log.push_back({call, target});
    if (g_injector.meddle && g_injector.meddleAt == Event{call, target})
        std::exchange(g_injector.meddle, nullptr)();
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

int CopyAclSeen(int from, int to)
{
    return Strikes(Call::CopyAcl, TargetOf(to)) ? -1 : rt::RealSys().copyAcl(from, to);
}

int CopyXattrsSeen(int from, int to)
{
    return Strikes(Call::CopyXattrs, TargetOf(to)) ? -1 : rt::RealSys().copyXattrs(from, to);
}

int RenameSeen(const char *from, const char *to)
{
    return Strikes(Call::Rename, TargetOfPath(from, 0)) ? -1 : rt::RealSys().rename(from, to);
}

int UnlinkSeen(const char *path)
{
    return Strikes(Call::Unlink, TargetOfPath(path, 0)) ? -1 : rt::RealSys().unlink(path);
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

bool Logged(Call call, Target target)
{
    const auto &log = g_injector.log;
    return std::find(log.begin(), log.end(), Event{call, target}) != log.end();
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
        rt::Sys().copyAcl = CopyAclSeen;
        rt::Sys().copyXattrs = CopyXattrsSeen;
        rt::Sys().rename = RenameSeen;
        rt::Sys().unlink = UnlinkSeen;
    }

    TempFolder folder_;
    ScopedSysTable realCalls_;
};

std::string NotChanged() { return rt::text::NotChanged(kScript); }
std::string ConvertedButNotDurable() { return rt::text::ConvertedButNotDurable(kScript); }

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
    {"OpenScript_EACCES", {Call::Open, Target::Script, 1, EACCES}, "«script.cgi»", false},
    {"OpenScript_EIO", {Call::Open, Target::Script, 1, EIO}, "«script.cgi»", false},
    {"CreateWorkingFile_ENOSPC", {Call::Open, Target::Working, 1, ENOSPC}, "«my-temp.cgi»", false},
    {"CreateWorkingFile_EACCES", {Call::Open, Target::Working, 1, EACCES}, "«my-temp.cgi»", false},
    {"ReadScriptHalfway_EIO", {Call::Read, Target::Script, 2, EIO}, "«script.cgi»", false},
    {"WriteWorkingFileHalfway_ENOSPC",
     {Call::Write, Target::Working, 2, ENOSPC},
     "«my-temp.cgi»",
     false},
    {"WriteWorkingFileHalfway_EIO", {Call::Write, Target::Working, 2, EIO}, "«my-temp.cgi»", false},
    {"WriteWorkingFileHalfway_EDQUOT",
     {Call::Write, Target::Working, 2, EDQUOT},
     "«my-temp.cgi»",
     false},
    {"CloseScript_EIO", {Call::Close, Target::Script, 1, EIO}, "«script.cgi»", false},
    {"CopyAcl_EIO", {Call::CopyAcl, Target::Working, 1, EIO}, "«my-temp.cgi»", false},
    {"ChmodWorkingFile_EIO", {Call::Fchmod, Target::Working, 1, EIO}, "«my-temp.cgi»", false},
    {"CopyXattrs_ENOSPC", {Call::CopyXattrs, Target::Working, 1, ENOSPC}, "«my-temp.cgi»", false},
    {"SyncWorkingFile_EIO", {Call::Fsync, Target::Working, 1, EIO}, "«my-temp.cgi»", false},
    {"SyncWorkingFile_ENOSPC", {Call::Fsync, Target::Working, 1, ENOSPC}, "«my-temp.cgi»", false},
    {"CloseWorkingFile_EIO", {Call::Close, Target::Working, 1, EIO}, "«my-temp.cgi»", false},
    {"RenameOverScript_EACCES",
     {Call::Rename, Target::Working, 1, EACCES},
     "«my-temp.cgi» в «script.cgi»",
     false},
    {"RenameOverScript_EIO",
     {Call::Rename, Target::Working, 1, EIO},
     "«my-temp.cgi» в «script.cgi»",
     false},
    // sshfs without the server's atomic rename: the script is left as it was.
    {"RenameOverScript_EPERM",
     {Call::Rename, Target::Working, 1, EPERM},
     "«my-temp.cgi» в «script.cgi»",
     false},
    {"OpenFolder_EACCES", {Call::Open, Target::Folder, 1, EACCES}, "каталог «.»", true},
    {"SyncFolder_EIO", {Call::Fsync, Target::Folder, 1, EIO}, "каталог «.»", true},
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
    EXPECT_NE(what.find(rt::Cause(step.fault.error)), std::string::npos) << what;
    EXPECT_NE(what.find(step.named), std::string::npos) << what;
    // The user must learn which of the two texts the script now holds.
    EXPECT_NE(what.find(step.afterRename ? ConvertedButNotDurable() : NotChanged()),
              std::string::npos)
        << what;

    EXPECT_EQ(OpenDescriptors(), descriptors) << "descriptors leaked";
    EXPECT_EQ(Difference(ReadFile(kScript), step.afterRename ? Converted() : Original()), "");
    EXPECT_EQ(ModeOf(kScript) & 07777, kScriptMode);
    EXPECT_EQ(Entries("."), std::vector<std::string>{kScript}) << "a working file was left";
}

INSTANTIATE_TEST_SUITE_P(Conversion, EveryStepFailing, ::testing::ValuesIn(kSteps),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the order of a successful conversion ----

using ConversionCalls = SeamTest;

// A crash at any instant must find either the old text or the whole new one under the name:
// so every byte, the mode, the ACL and the attributes reach the disk before the rename, and the
// rename before the folder is flushed. A close can report a late write error, so it too comes
// before the rename.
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
    ASSERT_EQ(count(Call::CopyAcl, Target::Working), 1);
    ASSERT_EQ(count(Call::CopyXattrs, Target::Working), 1);
    ASSERT_EQ(count(Call::Fsync, Target::Working), 1);
    ASSERT_EQ(count(Call::Rename, Target::Working), 1);
    ASSERT_EQ(count(Call::Fsync, Target::Folder), 1);
    const auto sync = first(Call::Fsync, Target::Working);
    EXPECT_LT(last(Call::Write, Target::Working), sync);
    EXPECT_LT(last(Call::CopyAcl, Target::Working), last(Call::Fchmod, Target::Working))
        << "a mode set before the ACL is replaced by it";
    EXPECT_LT(last(Call::Fchmod, Target::Working), sync);
    EXPECT_LT(last(Call::CopyXattrs, Target::Working), sync);
    EXPECT_LT(sync, first(Call::Close, Target::Working));
    EXPECT_LT(first(Call::Close, Target::Working), first(Call::Rename, Target::Working));
    EXPECT_LT(first(Call::Rename, Target::Working), first(Call::Fsync, Target::Folder));
    // Once the name holds the new file, only the folder is left to flush: a late write, chmod
    // or second rename would act on the script itself.
    const auto rename = first(Call::Rename, Target::Working);
    EXPECT_TRUE(std::all_of(log.begin() + rename + 1, log.end(),
                            [](const Event &e) { return e.target == Target::Folder; }));

    EXPECT_EQ(Difference(ReadFile(kScript), Converted()), "");
    EXPECT_EQ(ModeOf(kScript) & 07777, kScriptMode);
    EXPECT_EQ(Entries("."), std::vector<std::string>{kScript});
}

// A slow disk or a signal: reads come back interrupted, writes take a little at a time. None
// of that may lose or repeat a byte.
TEST_F(ConversionCalls, InterruptedReadsAndShortWritesLoseNothing)
{
    static int reads = 0;
    reads = 0;
    const ScopedSysOverride interrupted(&rt::SysCalls::read, [](int fd, void *buf, size_t n) {
        if (++reads % 2 == 1) {
            errno = EINTR;
            return ssize_t{-1};
        }
        return rt::RealSys().read(fd, buf, n);
    });
    const ScopedSysOverride shortWrites(
        &rt::SysCalls::write, [](int fd, const void *buf, size_t n) {
            return rt::RealSys().write(fd, buf, std::min<size_t>(n, 1000));
        });
    ASSERT_NO_THROW(conv::ConvertScript(kScript));
    EXPECT_GT(reads, 2);
    EXPECT_EQ(Difference(ReadFile(kScript), Converted()), "");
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
    EXPECT_EQ(Difference(ReadFile(kScript), Converted()), "");
    EXPECT_EQ(ModeOf(kScript) & 07777, kScriptMode);
    EXPECT_EQ(Entries("."), std::vector<std::string>{kScript});
}

// ---- refusals come before anything is removed or written ----

TEST_F(ConversionCalls, AReadOnlyScriptIsRefusedBeforeTheWorkingFileIsMade)
{
    ASSERT_EQ(::chmod(kScript, 0444), 0);
    WriteFile(conv::kWorkingFileName, "leftover");
    const auto error = FailureOf(kScript);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->ErrorCode(), EACCES);
    EXPECT_FALSE(Logged(Call::Unlink, Target::Working)) << Describe(g_injector.log);
    EXPECT_FALSE(Logged(Call::Open, Target::Working)) << Describe(g_injector.log);
    EXPECT_FALSE(Logged(Call::Read, Target::Script)) << "the script was copied first";
    EXPECT_EQ(ReadFile(conv::kWorkingFileName), "leftover");
}

TEST_F(ConversionCalls, ASpecialFileIsRefusedByItsKindBeforeAnyOpen)
{
    ASSERT_EQ(::unlink(kScript), 0);
    ASSERT_EQ(::mkfifo(kScript, 0644), 0);
    const auto error = FailureOf(kScript);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(std::string(error->what()).find("именованный канал (FIFO)"), std::string::npos)
        << error->what();
    EXPECT_FALSE(Logged(Call::Open, Target::Script)) << Describe(g_injector.log);
}

// A name that becomes a special file between the look at the name and the open: the open file's
// own status refuses it still.
TEST_F(ConversionCalls, ANameThatChangesKindAfterTheLookIsRefusedByTheOpenFile)
{
    g_injector.meddleAt = {Call::Open, Target::Script};
    g_injector.meddle = [] {
        ASSERT_EQ(::unlink(kScript), 0);
        ASSERT_EQ(::mkfifo(kScript, 0644), 0);
    };
    const auto error = FailureOf(kScript);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(std::string(error->what()).find("именованный канал (FIFO)"), std::string::npos)
        << error->what();
    EXPECT_EQ(Entries("."), std::vector<std::string>{kScript});
}

// ---- a link planted under the working file's name after the leftover is gone ----

struct PlantCase {
    const char *name;
    bool hardLink; // else a symbolic link
};

void PrintTo(const PlantCase &c, std::ostream *out) { *out << c.name; }

class PlantedLink : public SeamTest, public ::testing::WithParamInterface<PlantCase> {};

// The create must fail rather than open what the link leads to: without O_EXCL the write
// would go into the planted file (a hard link) or through the link (a symbolic one, with
// O_NOFOLLOW missing too).
TEST_P(PlantedLink, NeverRedirectsTheWrite)
{
    const fs::path outside = MakeTempFolder("cgi-lf-outside") / "precious";
    WriteFile(outside, "precious\r\n");
    static fs::path s_outside;
    static bool s_hard;
    s_outside = outside;
    s_hard = GetParam().hardLink;
    const ScopedSysOverride plant(&rt::SysCalls::unlink, [](const char *path) {
        const int result = rt::RealSys().unlink(path);
        if (std::strcmp(path, conv::kWorkingFileName) == 0) {
            if (s_hard)
                fs::create_hard_link(s_outside, conv::kWorkingFileName);
            else
                fs::create_symlink(s_outside, conv::kWorkingFileName);
        }
        return result;
    });
    const auto error = FailureOf(kScript);
    ASSERT_TRUE(error.has_value()) << "the working file was opened through the planted link";
    EXPECT_EQ(error->ErrorCode(), EEXIST) << error->what();
    EXPECT_EQ(ReadFile(outside), "precious\r\n");
    EXPECT_EQ(ReadFile(kScript), Original());
    fs::remove_all(outside.parent_path());
}

INSTANTIATE_TEST_SUITE_P(Links, PlantedLink,
                         ::testing::Values(PlantCase{"HardLink", true},
                                           PlantCase{"SymbolicLink", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// O_EXCL alone already refuses a symbolic link on Linux; O_NOFOLLOW keeps that true should the
// create ever be made without it, so both are asked for.
TEST_F(ConversionCalls, TheWorkingFileIsCreatedExclusivelyAndNeverThroughALink)
{
    static int flags = 0;
    flags = 0;
    const ScopedSysOverride seeFlags(&rt::SysCalls::open, [](const char *path, int f, mode_t m) {
        if (std::strcmp(path, conv::kWorkingFileName) == 0)
            flags = f;
        return rt::RealSys().open(path, f, m);
    });
    ASSERT_NO_THROW(conv::ConvertScript(kScript));
    EXPECT_EQ(flags & (O_CREAT | O_EXCL | O_NOFOLLOW), O_CREAT | O_EXCL | O_NOFOLLOW);
}

// ---- another program saves the script while it is being converted ----

struct MeddleCase {
    const char *name;
    std::function<void()> act; // what the other program does, while the working file is synced
    std::string left; // what the script then holds
};

void PrintTo(const MeddleCase &c, std::ostream *out) { *out << c.name; }

class ChangedMeanwhile : public SeamTest, public ::testing::WithParamInterface<MeddleCase> {};

TEST_P(ChangedMeanwhile, IsRefusedAndTheOtherProgramsTextStays)
{
    g_injector.meddleAt = {Call::Fsync, Target::Working};
    g_injector.meddle = GetParam().act;
    const auto error = FailureOf(kScript);
    ASSERT_TRUE(error.has_value()) << "the conversion replaced the other program's text";
    EXPECT_EQ(error->ErrorCode(), EAGAIN);
    EXPECT_NE(std::string(error->what()).find(rt::text::ChangedMeanwhile()), std::string::npos)
        << error->what();
    EXPECT_EQ(Difference(ReadFile(kScript), GetParam().left), "");
    EXPECT_EQ(Entries("."), std::vector<std::string>{kScript});
}

INSTANTIATE_TEST_SUITE_P(
    Saves, ChangedMeanwhile,
    ::testing::Values(MeddleCase{"RenamedOver",
                                 [] {
                                     WriteFile("edit.tmp", "edited\r\n", kScriptMode);
                                     ASSERT_EQ(::rename("edit.tmp", kScript), 0);
                                 },
                                 "edited\r\n"},
                      MeddleCase{"AppendedInPlace",
                                 [] {
                                     const int fd = ::open(kScript, O_WRONLY | O_APPEND);
                                     ASSERT_GE(fd, 0);
                                     ASSERT_EQ(::write(fd, "more\r\n", 6), 6);
                                     ::close(fd);
                                 },
                                 Original() + "more\r\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- file systems that cannot do everything ----

struct LimitCase {
    const char *name;
    Call call;
    int error;
    bool modeAlreadyRight; // the file system shows the wanted mode though it refused to set it
    bool converts;
};

void PrintTo(const LimitCase &c, std::ostream *out) { *out << c.name; }

class FileSystemLimits : public SeamTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(FileSystemLimits, ConvertWhereNothingIsLost)
{
    const LimitCase &c = GetParam();
    static LimitCase s_case;
    s_case = c;
    // fchmod that fails, having set the mode (FAT shows every file with the mount's mode, which
    // may be the one wanted) or not.
    const ScopedSysOverride chmod(&rt::SysCalls::fchmod, [](int fd, mode_t mode) {
        if (s_case.call != Call::Fchmod)
            return rt::RealSys().fchmod(fd, mode);
        if (s_case.modeAlreadyRight)
            rt::RealSys().fchmod(fd, mode);
        errno = s_case.error;
        return -1;
    });
    if (c.call != Call::Fchmod)
        g_injector.fault
            = {c.call, c.call == Call::Fsync ? Target::Folder : Target::Working, 1, c.error};
    else // where modes cannot be set there are no ACLs either, whose copy would set the mode
        g_injector.fault = {Call::CopyAcl, Target::Working, 1, ENOTSUP};
    const auto error = FailureOf(kScript);
    if (c.converts) {
        EXPECT_FALSE(error.has_value()) << error->what();
        EXPECT_EQ(Difference(ReadFile(kScript), Converted()), "");
        EXPECT_EQ(ModeOf(kScript) & 07777, kScriptMode);
    } else {
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->ErrorCode(), c.error);
        EXPECT_NE(std::string(error->what()).find(NotChanged()), std::string::npos)
            << error->what();
        EXPECT_EQ(Difference(ReadFile(kScript), Original()), "");
    }
    EXPECT_EQ(Entries("."), std::vector<std::string>{kScript});
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FileSystemLimits,
    ::testing::Values(
        // FAT: no mode to set, but the one shown is right.
        LimitCase{"ChmodEnosysModeRight", Call::Fchmod, ENOSYS, true, true},
        LimitCase{"ChmodEpermModeRight", Call::Fchmod, EPERM, true, true},
        LimitCase{"ChmodEnotsupModeRight", Call::Fchmod, ENOTSUP, true, true},
        // The execute bit would be lost: refused.
        LimitCase{"ChmodEnosysModeWrong", Call::Fchmod, ENOSYS, false, false},
        LimitCase{"ChmodEpermModeWrong", Call::Fchmod, EPERM, false, false},
        LimitCase{"ChmodEioModeRight", Call::Fchmod, EIO, true, false},
        LimitCase{"NoAcls", Call::CopyAcl, ENOTSUP, false, true},
        LimitCase{"NoXattrs", Call::CopyXattrs, ENOTSUP, false, true},
        // A folder that this file system cannot sync: the rename is as durable as it gets.
        LimitCase{"FolderSyncEinval", Call::Fsync, EINVAL, false, true},
        LimitCase{"FolderSyncEnotsup", Call::Fsync, ENOTSUP, false, true},
        LimitCase{"FolderSyncEnosys", Call::Fsync, ENOSYS, false, true},
        LimitCase{"FolderSyncEbadf", Call::Fsync, EBADF, false, true}),
    [](const auto &info) { return std::string(info.param.name); });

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

// Enters a folder for the scope.
class InFolder {
public:
    explicit InFolder(const fs::path &folder) : saved_(fs::current_path())
    {
        fs::current_path(folder);
    }
    ~InFolder()
    {
        std::error_code ignored;
        fs::current_path(saved_, ignored);
    }
    InFolder(const InFolder &) = delete;
    InFolder &operator=(const InFolder &) = delete;

private:
    fs::path saved_;
};

TEST(FullDisk, ScriptStaysWholeAndTheErrorSaysNoSpace)
{
    const SmallTmpfs disk("1m");
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(disk.Error())
                     << "), so a real full disk is not tried; the injected ENOSPC cases are";
    const InFolder cwd(disk.Path());
    const std::string original = WindowsScript(256 << 10);
    WriteFile(kScript, original, kScriptMode);
    FillUp("filler");

    const auto error = FailureOf(kScript);

    ASSERT_TRUE(error.has_value()) << "the conversion reported success on a full disk";
    EXPECT_EQ(error->ErrorCode(), ENOSPC);
    EXPECT_NE(std::string(error->what()).find(rt::Cause(ENOSPC)), std::string::npos)
        << error->what();
    EXPECT_EQ(Difference(ReadFile(kScript), original), "");
    EXPECT_EQ(ModeOf(kScript) & 07777, kScriptMode);
    EXPECT_EQ(Entries("."), (std::vector<std::string>{"filler", kScript}));

    // With room again, nothing the failed attempt left stands in the way of the next one.
    ASSERT_EQ(::unlink("filler"), 0);
    ASSERT_NO_THROW(conv::ConvertScript(kScript));
    EXPECT_EQ(Difference(ReadFile(kScript), ConvertedText(original)), "");
    EXPECT_EQ(ModeOf(kScript) & 07777, kScriptMode);
}

} // namespace
