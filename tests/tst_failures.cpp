// Every system call of a conversion failing in turn, a file changed at a chosen instant, file
// systems that cannot do everything, and a really full disk: no script is lost.
#include "CaseName.h"
#include "ConvertScript.h"
#include "Files.h"
#include "InOutError.h"
#include "LineCopy.h"
#include "LineRuleModel.h"
#include "NeedsRoot.h"
#include "Sys.h"
#include "SysOverride.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ConvertedText;
using testsupport::Difference;
using testsupport::Entries;
using testsupport::Fail;
using testsupport::MakeScratchFolder;
using testsupport::Masked;
using testsupport::ModeOf;
using testsupport::ReadFile;
using testsupport::ScopedSysOverride;
using testsupport::ScopedSysTable;
using testsupport::TempFolder;
using testsupport::WorkingFiles;
using testsupport::WriteFile;

constexpr const char *kScript = "script.cgi";
// An execute bit to lose, and not the working file's 0600: a mode that was not carried over
// shows.
constexpr mode_t kScriptMode = 0754;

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
    Fchown,
    CopyAcl,
    CopyXattrs,
    Flock,
    Linkat,
    Rename,
    Unlink
};
enum class Target { Other, Script, Working, Folder };

const char *NameOf(Call call)
{
    static const char *const names[]
        = {"none",   "open",     "read",        "write", "fsync",  "close",  "fchmod",
           "fchown", "copy ACL", "copy xattrs", "flock", "linkat", "rename", "unlink"};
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

using testsupport::Making;
using testsupport::NameOf;

// The seam of one test: every call recorded, one chosen call failed, another program's act run
// at a chosen call. Installed for the life of the object, the real table put back after.
class Injector {
public:
    explicit Injector(Making making) : making_(making)
    {
        rt::SysCalls &sys = rt::Sys();
        const rt::SysCalls &real = rt::RealSys();
        sys.open = [this, &real](const char *path, int flags, mode_t mode) {
            const Target target = TargetOfPath(path, flags);
            if (making_ == Making::Named && (flags & O_TMPFILE) == O_TMPFILE) {
                errno = EOPNOTSUPP;
                return -1;
            }
            if (Strikes(Call::Open, target))
                return -1;
            const int fd = real.open(path, flags, mode);
            if (fd >= 0)
                descriptors_[fd] = target;
            return fd;
        };
        sys.read = [this, &real](int fd, void *buf, size_t count) {
            return Strikes(Call::Read, TargetOf(fd)) ? ssize_t{-1} : real.read(fd, buf, count);
        };
        sys.write = [this, &real](int fd, const void *buf, size_t count) {
            return Strikes(Call::Write, TargetOf(fd)) ? ssize_t{-1} : real.write(fd, buf, count);
        };
        sys.fsync = [this, &real](int fd) {
            return Strikes(Call::Fsync, TargetOf(fd)) ? -1 : real.fsync(fd);
        };
        sys.close = [this, &real](int fd) {
            const Target target = TargetOf(fd);
            descriptors_.erase(fd);
            // Linux frees the descriptor even when close reports an error, so the failing
            // close closes too: a leak found here is the code's, not the test's.
            const int result = real.close(fd);
            return Strikes(Call::Close, target) ? -1 : result;
        };
        sys.fchmod = [this, &real](int fd, mode_t mode) {
            return Strikes(Call::Fchmod, TargetOf(fd)) ? -1 : real.fchmod(fd, mode);
        };
        sys.fchown = [this, &real](int fd, uid_t uid, gid_t gid) {
            return Strikes(Call::Fchown, TargetOf(fd)) ? -1 : real.fchown(fd, uid, gid);
        };
        sys.copyAcl = [this, &real](int from, int to) {
            return Strikes(Call::CopyAcl, TargetOf(to)) ? -1 : real.copyAcl(from, to);
        };
        sys.copyXattrs = [this, &real](int from, int to, std::string *failed) {
            return Strikes(Call::CopyXattrs, TargetOf(to)) ? -1 : real.copyXattrs(from, to, failed);
        };
        sys.flock = [this, &real](int fd, int operation) {
            return Strikes(Call::Flock, TargetOf(fd)) ? -1 : real.flock(fd, operation);
        };
        sys.linkat
            = [this, &real](int fromDir, const char *from, int toDir, const char *to, int flags) {
                  return Strikes(Call::Linkat, TargetOfPath(to, 0))
                      ? -1
                      : real.linkat(fromDir, from, toDir, to, flags);
              };
        sys.rename = [this, &real](const char *from, const char *to) {
            return Strikes(Call::Rename, TargetOfPath(from, 0)) ? -1 : real.rename(from, to);
        };
        sys.unlink = [this, &real](const char *path) {
            return Strikes(Call::Unlink, TargetOfPath(path, 0)) ? -1 : real.unlink(path);
        };
    }
    Injector(const Injector &) = delete;
    Injector &operator=(const Injector &) = delete;

    Fault fault;
    int matching = 0; // calls seen so far that fit the fault
    std::vector<Event> log;
    // Run once, just before the first call that fits it goes to the system: another program
    // acting at a chosen instant.
    Event meddleAt{Call::None, Target::Other};
    std::size_t meddleAtCall = 0; // or just before the call of this number (1 for the first)
    std::function<void()> meddle;

    bool Logged(Call call, Target target) const
    {
        return std::find(log.begin(), log.end(), Event{call, target}) != log.end();
    }

private:
    // Records the call; true when it is the one that must fail, with errno set as it would be.
    bool Strikes(Call call, Target target)
    {
        log.push_back({call, target});
        if (meddle && (meddleAt == Event{call, target} || log.size() == meddleAtCall))
            std::exchange(meddle, nullptr)();
        if (fault.call != call || fault.target != target || ++matching != fault.occurrence)
            return false;
        errno = fault.error;
        return true;
    }

    static Target TargetOfPath(const char *path, int flags)
    {
        if ((flags & O_TMPFILE) == O_TMPFILE)
            return Target::Working;
        if ((flags & O_DIRECTORY) != 0)
            return Target::Folder;
        if (std::strcmp(path, kScript) == 0)
            return Target::Script;
        if (testsupport::IsWorkingFile(path))
            return Target::Working;
        return Target::Other;
    }

    Target TargetOf(int fd) const
    {
        const auto it = descriptors_.find(fd);
        return it == descriptors_.end() ? Target::Other : it->second;
    }

    Making making_;
    std::map<int, Target> descriptors_;
};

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
class SeamFixture {
protected:
    explicit SeamFixture(Making making = Making::Unnamed) : seam_(making)
    {
        WriteFile(kScript, Original(), kScriptMode);
    }

    TempFolder folder_;
    ScopedSysTable realCalls_;
    Injector seam_;
};

class SeamTest : public SeamFixture, public ::testing::Test {};

const std::string kNotChanged = "Файл «script.cgi» не изменён.";
const std::string kConvertedButNotDurable
    = "Файл «script.cgi» уже содержит преобразованный текст, но при сбое питания в нём ещё может "
      "вернуться старый текст.";

// ---- every step failing in turn ----

struct StepCase {
    const char *name;
    Fault fault;
    const char *named; // what the message must name, as it is quoted there
    const char *cause; // the cause, in the message's words
    bool afterRename; // the script already holds the new text when this step fails
};

// Realistic causes: a failing disk (EIO), a full one (ENOSPC), a folder or file the user may
// not change (EACCES). A read or write fails on its second call, with a first block through.
const StepCase kSteps[] = {
    {"OpenFolder_EACCES",
     {Call::Open, Target::Folder, 1, EACCES},
     "преобразование",
     "доступ запрещён",
     false},
    {"OpenScript_EACCES",
     {Call::Open, Target::Script, 1, EACCES},
     "«script.cgi»",
     "доступ запрещён",
     false},
    {"OpenScript_EIO",
     {Call::Open, Target::Script, 1, EIO},
     "«script.cgi»",
     "ошибка ввода-вывода",
     false},
    {"CreateWorkingFile_ENOSPC",
     {Call::Open, Target::Working, 1, ENOSPC},
     "«.my-temp.cgi.XXXXXXXX»",
     "на диске не осталось места",
     false},
    {"CreateWorkingFile_EACCES",
     {Call::Open, Target::Working, 1, EACCES},
     "«.my-temp.cgi.XXXXXXXX»",
     "доступ запрещён",
     false},
    {"ReadScriptHalfway_EIO",
     {Call::Read, Target::Script, 3, EIO},
     "«script.cgi»",
     "ошибка ввода-вывода",
     false},
    {"WriteWorkingFileHalfway_ENOSPC",
     {Call::Write, Target::Working, 2, ENOSPC},
     "«.my-temp.cgi.XXXXXXXX»",
     "на диске не осталось места",
     false},
    {"WriteWorkingFileHalfway_EIO",
     {Call::Write, Target::Working, 2, EIO},
     "«.my-temp.cgi.XXXXXXXX»",
     "ошибка ввода-вывода",
     false},
    {"WriteWorkingFileHalfway_EDQUOT",
     {Call::Write, Target::Working, 2, EDQUOT},
     "«.my-temp.cgi.XXXXXXXX»",
     "исчерпана дисковая квота",
     false},
    {"CloseScript_EIO",
     {Call::Close, Target::Script, 1, EIO},
     "«script.cgi»",
     "ошибка ввода-вывода",
     false},
    {"CopyAcl_EIO",
     {Call::CopyAcl, Target::Working, 1, EIO},
     "«.my-temp.cgi.XXXXXXXX»",
     "ошибка ввода-вывода",
     false},
    {"ChmodWorkingFile_EIO",
     {Call::Fchmod, Target::Working, 1, EIO},
     "«.my-temp.cgi.XXXXXXXX»",
     "ошибка ввода-вывода",
     false},
    {"CopyXattrs_ENOSPC",
     {Call::CopyXattrs, Target::Working, 1, ENOSPC},
     "«.my-temp.cgi.XXXXXXXX»",
     "на диске не осталось места",
     false},
    {"CopyXattrs_E2BIG",
     {Call::CopyXattrs, Target::Working, 1, E2BIG},
     "«.my-temp.cgi.XXXXXXXX»",
     "расширенных атрибутов",
     false},
    {"SyncWorkingFile_EIO",
     {Call::Fsync, Target::Working, 1, EIO},
     "«.my-temp.cgi.XXXXXXXX»",
     "ошибка ввода-вывода",
     false},
    {"SyncWorkingFile_ENOSPC",
     {Call::Fsync, Target::Working, 1, ENOSPC},
     "«.my-temp.cgi.XXXXXXXX»",
     "на диске не осталось места",
     false},
    {"CloseWorkingFile_EIO",
     {Call::Close, Target::Working, 1, EIO},
     "«.my-temp.cgi.XXXXXXXX»",
     "ошибка ввода-вывода",
     false},
    {"RenameOverScript_EACCES",
     {Call::Rename, Target::Working, 1, EACCES},
     "«.my-temp.cgi.XXXXXXXX» в «script.cgi»",
     "доступ запрещён",
     false},
    {"RenameOverScript_EIO",
     {Call::Rename, Target::Working, 1, EIO},
     "«.my-temp.cgi.XXXXXXXX» в «script.cgi»",
     "ошибка ввода-вывода",
     false},
    // sshfs without the server's atomic rename: the script is left as it was.
    {"RenameOverScript_EPERM",
     {Call::Rename, Target::Working, 1, EPERM},
     "«.my-temp.cgi.XXXXXXXX» в «script.cgi»",
     "операция не разрешена",
     false},
    {"OpenFolderForItsSync_EACCES",
     {Call::Open, Target::Folder, 2, EACCES},
     "каталог «.»",
     "доступ запрещён",
     true},
    {"SyncFolder_EIO",
     {Call::Fsync, Target::Folder, 1, EIO},
     "каталог «.»",
     "ошибка ввода-вывода",
     true},
};

void PrintTo(const StepCase &step, std::ostream *out) { *out << step.name; }

using StepParam = std::tuple<StepCase, Making>;

std::string StepName(const ::testing::TestParamInfo<StepParam> &info)
{
    return std::string(std::get<0>(info.param).name) + "_" + NameOf(std::get<1>(info.param));
}

class EveryStepFailing : public SeamFixture, public ::testing::TestWithParam<StepParam> {
protected:
    EveryStepFailing() : SeamFixture(std::get<1>(GetParam())) {}
};

TEST_P(EveryStepFailing, KeepsTheScriptWholeLeavesNothingAndSaysWhy)
{
    const StepCase &step = std::get<0>(GetParam());
    seam_.fault = step.fault;
    const int descriptors = OpenDescriptors();

    const auto error = FailureOf(kScript);

    ASSERT_GE(seam_.matching, step.fault.occurrence)
        << "the call to fail never came; calls: " << Describe(seam_.log);
    ASSERT_TRUE(error.has_value()) << "the conversion reported success";
    const std::string what = testsupport::Masked(error->what());
    EXPECT_EQ(error->ErrorCode(), step.fault.error) << what;
    EXPECT_NE(what.find(step.cause), std::string::npos) << what;
    EXPECT_NE(what.find(step.named), std::string::npos) << what;
    // The user must learn which of the two texts the script now holds.
    EXPECT_NE(what.find(step.afterRename ? kConvertedButNotDurable : kNotChanged),
              std::string::npos)
        << what;

    EXPECT_EQ(OpenDescriptors(), descriptors) << "descriptors leaked";
    EXPECT_EQ(Difference(ReadFile(kScript), step.afterRename ? Converted() : Original()), "");
    EXPECT_EQ(ModeOf(kScript) & 07777, kScriptMode);
    EXPECT_EQ(Entries("."), std::vector<std::string>{kScript}) << "a working file was left";
}

INSTANTIATE_TEST_SUITE_P(Conversion, EveryStepFailing,
                         ::testing::Combine(::testing::ValuesIn(kSteps),
                                            ::testing::Values(Making::Unnamed, Making::Named)),
                         StepName);

// ---- the order of a successful conversion ----

class ConversionCalls : public SeamFixture, public ::testing::TestWithParam<Making> {
protected:
    ConversionCalls() : SeamFixture(GetParam()) {}
};

std::string MakingName(const ::testing::TestParamInfo<Making> &info) { return NameOf(info.param); }

// A crash at any instant must find either the old text or the whole new one under the name:
// so every byte, the mode, the ACL and the attributes reach the disk before the rename, and the
// rename before the folder is flushed. A close can report a late write error, so it too comes
// before the rename. The folder is locked before the leftover goes and the script is opened,
// and only let go once the folder is flushed.
TEST_P(ConversionCalls, LockThenWriteAllThenSyncThenRenameThenSyncFolder)
{
    ASSERT_NO_THROW(conv::ConvertScript(kScript));
    const std::vector<Event> &log = seam_.log;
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

    ASSERT_EQ(count(Call::Flock, Target::Folder), 1);
    ASSERT_GT(count(Call::Write, Target::Working), 1);
    ASSERT_EQ(count(Call::Fchown, Target::Working), 1);
    ASSERT_EQ(count(Call::Fchmod, Target::Working), 1);
    ASSERT_EQ(count(Call::CopyAcl, Target::Working), 1);
    ASSERT_EQ(count(Call::CopyXattrs, Target::Working), 1);
    ASSERT_EQ(count(Call::Fsync, Target::Working), 1);
    ASSERT_EQ(count(Call::Rename, Target::Working), 1);
    ASSERT_EQ(count(Call::Fsync, Target::Folder), 1);
    ASSERT_EQ(count(Call::Linkat, Target::Working), GetParam() == Making::Unnamed ? 1 : 0);
    const auto lock = first(Call::Flock, Target::Folder);
    EXPECT_LT(lock, first(Call::Open, Target::Script));
    EXPECT_LT(lock, first(Call::Open, Target::Working));
    const auto sync = first(Call::Fsync, Target::Working);
    EXPECT_LT(last(Call::Fchown, Target::Working), first(Call::Write, Target::Working))
        << "the owner is settled before anything is written";
    EXPECT_LT(last(Call::Write, Target::Working), sync);
    EXPECT_LT(last(Call::CopyAcl, Target::Working), last(Call::Fchmod, Target::Working))
        << "a mode set before the ACL is replaced by it";
    EXPECT_LT(last(Call::Fchmod, Target::Working), sync);
    EXPECT_LT(last(Call::CopyXattrs, Target::Working), sync);
    EXPECT_LT(sync, first(Call::Close, Target::Working));
    if (GetParam() == Making::Unnamed) {
        EXPECT_LT(sync, first(Call::Linkat, Target::Working)) << "named before it was durable";
    }
    EXPECT_LT(first(Call::Close, Target::Working), first(Call::Rename, Target::Working));
    EXPECT_LT(first(Call::Rename, Target::Working), first(Call::Fsync, Target::Folder));
    // Once the name holds the new file, only the folder is left to flush and let go: a late
    // write, chmod or second rename would act on the script itself.
    const auto rename = first(Call::Rename, Target::Working);
    EXPECT_TRUE(std::all_of(log.begin() + rename + 1, log.end(),
                            [](const Event &e) { return e.target == Target::Folder; }));

    EXPECT_EQ(Difference(ReadFile(kScript), Converted()), "");
    EXPECT_EQ(ModeOf(kScript) & 07777, kScriptMode);
    EXPECT_EQ(Entries("."), std::vector<std::string>{kScript});
}

INSTANTIATE_TEST_SUITE_P(Making, ConversionCalls, ::testing::Values(Making::Unnamed, Making::Named),
                         MakingName);

// A slow disk or a signal: reads come back interrupted, writes take a little at a time. None
// of that may lose or repeat a byte.
TEST_F(SeamTest, InterruptedReadsAndShortWritesLoseNothing)
{
    int reads = 0;
    const ScopedSysOverride interrupted(&rt::SysCalls::read, [&reads](int fd, void *buf, size_t n) {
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

// ---- the owner and the group ----

// An ordinary user may not give a file away: the new text would belong to them, and a web
// server that reads the script through its owner or group could no longer run it. Refused
// before a byte is written. (The real refusal, with privileges dropped, is in
// tst_convertscript.)
TEST_F(SeamTest, AnOwnerThatCannotBeKeptIsRefusedBeforeAnythingIsWritten)
{
    CGI_LF_NEEDS_ROOT("to give the script to another user");
    // Another owner and group; then only another group, the owner being the user's own.
    for (const uid_t uid : {uid_t{4321}, ::geteuid()}) {
        ASSERT_EQ(::chown(kScript, uid, 8765), 0);
        seam_.log.clear();
        seam_.matching = 0;
        seam_.fault = {Call::Fchown, Target::Working, 1, EPERM};
        const auto error = FailureOf(kScript);
        ASSERT_TRUE(error.has_value()) << "converted, and the script changed hands";
        EXPECT_EQ(error->ErrorCode(), EPERM);
        EXPECT_EQ(std::string(error->what()),
                  "Не удалось сохранить владельца и группу «script.cgi»: сценарий принадлежит "
                  "пользователю "
                      + std::to_string(uid)
                      + " и группе 8765, а преобразованный файл принадлежал бы вам или "
                        "вашей группе, и программа, которая запускает сценарий (например, "
                        "веб-сервер), могла бы потерять к нему доступ. Преобразовать его может "
                        "администратор (root) или его владелец. "
                      + kNotChanged);
        EXPECT_FALSE(seam_.Logged(Call::Write, Target::Working)) << Describe(seam_.log);
        EXPECT_EQ(Difference(ReadFile(kScript), Original()), "");
        EXPECT_EQ(Entries("."), std::vector<std::string>{kScript});
    }
}

// FAT gives every file the mount's owner and refuses any other: where the working file has the
// script's owner and group already, the refusal changes nothing.
TEST_F(SeamTest, AnOwnerRefusedButAlreadyRightStillConverts)
{
    seam_.fault = {Call::Fchown, Target::Working, 1, EPERM};
    ASSERT_NO_THROW(conv::ConvertScript(kScript));
    EXPECT_EQ(Difference(ReadFile(kScript), Converted()), "");
    EXPECT_EQ(ModeOf(kScript) & 07777, kScriptMode);
}

// An attribute of the security namespace that the user may not set is named.
TEST_F(SeamTest, AnAttributeThatCannotBeSetIsNamed)
{
    const ScopedSysOverride refuse(&rt::SysCalls::copyXattrs, [](int, int, std::string *failed) {
        *failed = "security.evm";
        errno = EPERM;
        return -1;
    });
    const auto error = FailureOf(kScript);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(Masked(error->what()),
              "Не удалось перенести расширенный атрибут «security.evm» на «.my-temp.cgi.XXXXXXXX»: "
              "операция не разрешена. "
                  + kNotChanged);
    EXPECT_EQ(Entries("."), std::vector<std::string>{kScript});
}

// Out of inodes with blocks free: "the disk is full" would send the user looking for space.
TEST_F(SeamTest, OutOfInodesSaysThatNoNewFileCanBeMade)
{
    seam_.fault = {Call::Open, Target::Working, 1, ENOSPC};
    const ScopedSysOverride noInodes(&rt::SysCalls::statvfs,
                                     [](const char *path, struct statvfs *st) {
                                         const int result = rt::RealSys().statvfs(path, st);
                                         st->f_files = 1000;
                                         st->f_ffree = st->f_favail = 0;
                                         st->f_bavail = 1000;
                                         return result;
                                     });
    const auto error = FailureOf(kScript);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(
        Masked(error->what()),
        "Не удалось создать «.my-temp.cgi.XXXXXXXX»: в файловой системе нельзя создать ни одного "
        "нового файла (закончились индексные дескрипторы), хотя место на диске ещё есть. "
            + kNotChanged);
}

// ---- protected files and folders ----

struct FlagsCase {
    const char *name;
    int scriptFlags;
    int folderFlags;
    std::string message;
};

void PrintTo(const FlagsCase &c, std::ostream *out) { *out << c.name; }

class ProtectedByFlags : public SeamFixture, public ::testing::TestWithParam<FlagsCase> {};

// chattr's flags: a rename over an immutable script fails, and in an append-only folder the
// script can be neither replaced nor the working file removed again. Refused before the
// working file is made.
TEST_P(ProtectedByFlags, IsRefusedBeforeTheWorkingFileIsMade)
{
    const FlagsCase &c = GetParam();
    const ScopedSysOverride flags(&rt::SysCalls::getFlags, [&c](int fd, int *out) {
        struct stat st {};
        ::fstat(fd, &st);
        *out = S_ISDIR(st.st_mode) ? c.folderFlags : c.scriptFlags;
        return 0;
    });
    const auto error = FailureOf(kScript);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->ErrorCode(), EPERM);
    EXPECT_EQ(std::string(error->what()), c.message + ". " + kNotChanged);
    EXPECT_FALSE(seam_.Logged(Call::Open, Target::Working)) << Describe(seam_.log);
    EXPECT_FALSE(seam_.Logged(Call::Unlink, Target::Working)) << Describe(seam_.log);
    EXPECT_EQ(Entries("."), std::vector<std::string>{kScript});
}

INSTANTIATE_TEST_SUITE_P(
    Flags, ProtectedByFlags,
    ::testing::Values(FlagsCase{"ImmutableScript", FS_IMMUTABLE_FL, 0,
                                "Не удалось заменить «script.cgi»: файл защищён от изменений "
                                "(атрибут «i» или «a», см. chattr); снимите защиту, чтобы "
                                "преобразовать его"},
                      FlagsCase{"AppendOnlyScript", FS_APPEND_FL, 0,
                                "Не удалось заменить «script.cgi»: файл защищён от изменений "
                                "(атрибут «i» или «a», см. chattr); снимите защиту, чтобы "
                                "преобразовать его"},
                      FlagsCase{"AppendOnlyFolder", 0, FS_APPEND_FL,
                                "Не удалось создать рабочий файл в каталоге «.»: в этот каталог "
                                "можно только "
                                "добавлять файлы (атрибут «a», см. chattr): ни заменить "
                                "сценарий, ни убрать рабочий файл в нём нельзя"},
                      FlagsCase{"ImmutableFolder", 0, FS_IMMUTABLE_FL,
                                "Не удалось создать рабочий файл в каталоге «.»: каталог защищён "
                                "от изменений "
                                "(атрибут «i», см. chattr)"}),
    testsupport::CaseName());

// ---- refusals come before anything is removed or written ----

TEST_F(SeamTest, AReadOnlyScriptIsRefusedBeforeTheWorkingFileIsMade)
{
    ASSERT_EQ(::chmod(kScript, 0444), 0);
    WriteFile(".my-temp.cgi.AbCd0123", "leftover");
    const auto error = FailureOf(kScript);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->ErrorCode(), EACCES);
    EXPECT_FALSE(seam_.Logged(Call::Unlink, Target::Working)) << Describe(seam_.log);
    EXPECT_FALSE(seam_.Logged(Call::Open, Target::Working)) << Describe(seam_.log);
    EXPECT_FALSE(seam_.Logged(Call::Read, Target::Script)) << "the script was read first";
    EXPECT_EQ(ReadFile(".my-temp.cgi.AbCd0123"), "leftover");
}

// An already converted script is read up to nothing that would change, and nothing else is done:
// no working file, no write, no rename, so its inode, times and other names stay.
TEST_F(SeamTest, AnAlreadyConvertedScriptIsOnlyRead)
{
    WriteFile(kScript, Converted(), kScriptMode);
    ASSERT_NO_THROW(conv::ConvertScript(kScript));
    SCOPED_TRACE("calls: " + Describe(seam_.log));
    EXPECT_TRUE(seam_.Logged(Call::Read, Target::Script));
    for (const Call call : {Call::Open, Call::Unlink, Call::Write, Call::Linkat, Call::Rename})
        EXPECT_FALSE(seam_.Logged(call, Target::Working)) << NameOf(call);
    EXPECT_FALSE(seam_.Logged(Call::Fsync, Target::Folder));
    EXPECT_EQ(Difference(ReadFile(kScript), Converted()), "");
}

// A script that needs converting shows it early, and the look for a converted one stops there
// rather than reading the whole script twice: at its first CR, or at once where its last byte
// is not an LF (one long line of 4 MiB here, with no CR at all).
class TheLook : public SeamTest {
protected:
    // The bytes read of the script before the working file was made.
    std::size_t ReadBeforeTheWorkingFile()
    {
        std::size_t read = 0;
        bool workingFileMade = false;
        const ScopedSysOverride reads(&rt::SysCalls::read, [&](int fd, void *buf, size_t n) {
            const ssize_t got = rt::RealSys().read(fd, buf, n);
            if (!workingFileMade && got > 0)
                read += static_cast<std::size_t>(got);
            return got;
        });
        seam_.meddleAt = {Call::Open, Target::Working};
        seam_.meddle = [&] { workingFileMade = true; };
        EXPECT_NO_THROW(conv::ConvertScript(kScript));
        return read;
    }
};

TEST_F(TheLook, StopsAtTheFirstChange)
{
    EXPECT_LE(ReadBeforeTheWorkingFile(), (std::size_t{64} << 10) + 1); // and the last byte
    EXPECT_EQ(Difference(ReadFile(kScript), Converted()), "");
}

TEST_F(TheLook, StopsAtALastByteThatIsNotAnLf)
{
    const std::string line(std::size_t{4} << 20, 'x');
    WriteFile(kScript, line, kScriptMode);
    EXPECT_EQ(ReadBeforeTheWorkingFile(), 1u);
    EXPECT_EQ(ReadFile(kScript), line + "\n");
}

TEST_F(SeamTest, ASpecialFileIsRefusedByItsKindBeforeAnyOpen)
{
    ASSERT_EQ(::unlink(kScript), 0);
    ASSERT_EQ(::mkfifo(kScript, 0644), 0);
    const auto error = FailureOf(kScript);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(std::string(error->what()).find("именованный канал (FIFO)"), std::string::npos)
        << error->what();
    EXPECT_FALSE(seam_.Logged(Call::Open, Target::Script)) << Describe(seam_.log);
}

struct SwapCase {
    const char *name;
    std::function<void()> swap; // what the script's name becomes between the look and the open
    const char *mentions;
};

void PrintTo(const SwapCase &c, std::ostream *out) { *out << c.name; }

class NameSwappedBeforeTheOpen : public SeamFixture, public ::testing::TestWithParam<SwapCase> {};

// A name that becomes a special file or a link between the look at the name and the open: the
// open neither waits nor follows, and the open file's own status refuses it still.
TEST_P(NameSwappedBeforeTheOpen, IsRefusedByTheOpenFile)
{
    seam_.meddleAt = {Call::Open, Target::Script};
    seam_.meddle = GetParam().swap;
    const auto error = FailureOf(kScript);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(std::string(error->what()).find(GetParam().mentions), std::string::npos)
        << error->what();
    EXPECT_EQ(ReadFile("elsewhere.txt"), "elsewhere\r\n");
}

INSTANTIATE_TEST_SUITE_P(Swaps, NameSwappedBeforeTheOpen,
                         ::testing::Values(SwapCase{"Fifo",
                                                    [] {
                                                        WriteFile("elsewhere.txt", "elsewhere\r\n");
                                                        ASSERT_EQ(::unlink(kScript), 0);
                                                        ASSERT_EQ(::mkfifo(kScript, 0644), 0);
                                                    },
                                                    "именованный канал (FIFO)"},
                                           SwapCase{"SymbolicLink",
                                                    [] {
                                                        WriteFile("elsewhere.txt", "elsewhere\r\n");
                                                        ASSERT_EQ(::unlink(kScript), 0);
                                                        ASSERT_EQ(
                                                            ::symlink("elsewhere.txt", kScript), 0);
                                                    },
                                                    "символическая ссылка на «elsewhere.txt»"}),
                         testsupport::CaseName());

// ---- another program and the working file ----

struct ForeignCase {
    const char *name;
    std::function<void(const std::string &)> act; // what is done to the working file's name
    std::string left; // what the name then holds ("" for nothing), which must stay
};

void PrintTo(const ForeignCase &c, std::ostream *out) { *out << c.name; }

using ForeignParam = std::tuple<ForeignCase, Making>;

class WorkingFileReplaced : public SeamFixture, public ::testing::TestWithParam<ForeignParam> {
protected:
    WorkingFileReplaced() : SeamFixture(std::get<1>(GetParam())) {}
};

// The working file's name taken from it while the conversion runs, at the last call before the
// rename: removed by a conversion that missed this one's lock (through sshfs), which took it
// for a leftover, or something else put there by a program that found the name. Whatever
// stands there is never renamed over the script.
TEST_P(WorkingFileReplaced, IsRefusedAndWhatStandsThereStays)
{
    const ForeignCase &c = std::get<0>(GetParam());
    std::string name;
    seam_.meddleAt = {Call::Close, Target::Working};
    seam_.meddle = [&] {
        const std::vector<std::string> names = WorkingFiles(".");
        ASSERT_EQ(names.size(), 1u) << "the working file has no name yet at its close";
        name = names.front();
        c.act(name);
    };
    const auto error = FailureOf(kScript);
    ASSERT_TRUE(error.has_value()) << "something else than the working file replaced the script";
    EXPECT_EQ(Masked(error->what()),
              "Не удалось заменить «script.cgi»: пока шло преобразование, другая программа "
              "удалила или подменила рабочий файл «.my-temp.cgi.XXXXXXXX»; то, что стоит под "
              "его именем, оставлено как есть. "
                  + kNotChanged);
    EXPECT_EQ(Difference(ReadFile(kScript), Original()), "");
    if (c.left.empty())
        EXPECT_FALSE(testsupport::Exists(name));
    else
        EXPECT_EQ(ReadFile(name), c.left);
}

INSTANTIATE_TEST_SUITE_P(Others, WorkingFileReplaced,
                         ::testing::Combine(
                             ::testing::Values(ForeignCase{"Removed",
                                                           [](const std::string &name) {
                                                               ASSERT_EQ(::unlink(name.c_str()), 0);
                                                           },
                                                           ""},
                                               ForeignCase{"RenamedOver",
                                                           [](const std::string &name) {
                                                               WriteFile("other.tmp", "other\n");
                                                               ASSERT_EQ(::rename("other.tmp",
                                                                                  name.c_str()),
                                                                         0);
                                                           },
                                                           "other\n"},
                                               ForeignCase{"WrittenInPlace",
                                                           [](const std::string &name) {
                                                               const int fd
                                                                   = ::open(name.c_str(),
                                                                            O_WRONLY | O_TRUNC);
                                                               ASSERT_GE(fd, 0);
                                                               ASSERT_EQ(::write(fd, "junk\n", 5),
                                                                         5);
                                                               ::close(fd);
                                                           },
                                                           "junk\n"},
                                               ForeignCase{"ALinkPutThere",
                                                           [](const std::string &name) {
                                                               WriteFile("target.txt", "target\n");
                                                               ASSERT_EQ(::unlink(name.c_str()), 0);
                                                               ASSERT_EQ(::symlink("target.txt",
                                                                                   name.c_str()),
                                                                         0);
                                                           },
                                                           "target\n"}),
                             ::testing::Values(Making::Unnamed, Making::Named)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_"
                                 + NameOf(std::get<1>(info.param));
                         });

class MyTempCgiMeanwhile : public SeamFixture, public ::testing::TestWithParam<Making> {
protected:
    MyTempCgiMeanwhile() : SeamFixture(GetParam()) {}
};

// echo junk > my-temp.cgi, again and again while the conversion runs: a file of that name is
// another script, which the conversion neither writes, nor renames, nor removes.
TEST_P(MyTempCgiMeanwhile, ChangesNothingInTheConversion)
{
    const auto junk = [] { WriteFile("my-temp.cgi", "junk\n"); };
    for (const Event at : {Event{Call::Open, Target::Working}, Event{Call::Write, Target::Working},
                           Event{Call::Fsync, Target::Working}, Event{Call::Close, Target::Working},
                           Event{Call::Rename, Target::Working}}) {
        WriteFile(kScript, Original(), kScriptMode);
        WriteFile("my-temp.cgi", "precious\r\n");
        seam_.meddleAt = at;
        seam_.meddle = junk;
        ASSERT_NO_THROW(conv::ConvertScript(kScript)) << NameOf(at.call);
        EXPECT_FALSE(seam_.meddle) << NameOf(at.call) << " never came";
        EXPECT_EQ(Difference(ReadFile(kScript), Converted()), "") << NameOf(at.call);
        EXPECT_EQ(ReadFile("my-temp.cgi"), "junk\n") << NameOf(at.call);
        EXPECT_EQ(Entries("."), (std::vector<std::string>{"my-temp.cgi", kScript}));
    }
}

INSTANTIATE_TEST_SUITE_P(Making, MyTempCgiMeanwhile,
                         ::testing::Values(Making::Unnamed, Making::Named), MakingName);

// ---- another conversion in the same folder ----

// Holds the folder's lock as another conversion would, from another open of the folder.
class OtherConversion {
public:
    OtherConversion() : fd_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0)
            Fail("lock the folder");
    }
    ~OtherConversion() { End(); }
    OtherConversion(const OtherConversion &) = delete;
    OtherConversion &operator=(const OtherConversion &) = delete;
    void End()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// A second conversion waits, and then refuses without touching anything: not even the
// other one's working file, which it would otherwise take for a leftover.
TEST_F(SeamTest, AnotherConversionInTheFolderIsWaitedForThenRefused)
{
    WriteFile(".my-temp.cgi.Other000", "the other conversion's\n");
    const OtherConversion other;
    const auto start = std::chrono::steady_clock::now();
    const auto error = FailureOf(kScript);
    ASSERT_TRUE(error.has_value()) << "converted beside another conversion";
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2))
        << "gave up without waiting";
    EXPECT_EQ(error->ErrorCode(), EWOULDBLOCK);
    EXPECT_EQ(std::string(error->what()),
              "Не удалось начать преобразование: в этом каталоге сейчас идёт другое "
              "преобразование; дождитесь его конца и повторите. "
                  + kNotChanged);
    EXPECT_EQ(ReadFile(".my-temp.cgi.Other000"), "the other conversion's\n");
    EXPECT_EQ(Difference(ReadFile(kScript), Original()), "");
}

TEST_F(SeamTest, AConversionThatEndsSoonIsWaitedFor)
{
    OtherConversion other;
    std::thread ends([&other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.End();
    });
    const auto error = FailureOf(kScript);
    ends.join();
    EXPECT_FALSE(error.has_value()) << error->what();
    EXPECT_EQ(Difference(ReadFile(kScript), Converted()), "");
}

// Some network and FUSE file systems keep no locks: the conversion goes on, guarded by the
// check of the working file's name.
TEST_F(SeamTest, AFileSystemWithoutLocksStillConverts)
{
    seam_.fault = {Call::Flock, Target::Folder, 1, ENOLCK};
    ASSERT_NO_THROW(conv::ConvertScript(kScript));
    EXPECT_EQ(Difference(ReadFile(kScript), Converted()), "");
}

// ---- signals ----

struct SignalParam {
    int signal;
    Making making;
    Event at; // the call at which the signal comes
    // Another program's file renamed over the working file's name just before the signal: the
    // file that the handler must leave alone.
    bool foreignThere = false;
};

std::string NameOf(const SignalParam &p)
{
    return std::string(sigabbrev_np(p.signal)) + "_" + NameOf(p.making)
        + (p.foreignThere ? "_ForeignThere" : "");
}

void PrintTo(const SignalParam &p, std::ostream *out) { *out << NameOf(p); }

std::string SignalName(const ::testing::TestParamInfo<SignalParam> &info)
{
    return NameOf(info.param);
}

class Signalled : public SeamFixture, public ::testing::TestWithParam<SignalParam> {
protected:
    Signalled() : SeamFixture(GetParam().making) {}
};

// A desktop that logs out, Ctrl+C in a terminal: the program ends as the signal says, and takes
// its working file with it, whether it has its name already or not.
TEST_P(Signalled, EndsTheProgramAndLeavesNoWorkingFile)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    const int sig = GetParam().signal;
    const bool foreign = GetParam().foreignThere;
    seam_.meddleAt = GetParam().at;
    seam_.meddle = [sig, foreign] {
        if (foreign) {
            WriteFile("foreign.tmp", "another program's\n");
            if (::rename("foreign.tmp", WorkingFiles(".").at(0).c_str()) != 0)
                std::_Exit(3);
        }
        (void)::raise(sig);
    };
    EXPECT_EXIT(conv::ConvertScript(kScript), ::testing::KilledBySignal(sig), "");
    EXPECT_EQ(Difference(ReadFile(kScript), Original()), "");
    if (foreign) {
        const std::vector<std::string> left = WorkingFiles(".");
        ASSERT_EQ(left.size(), 1u) << "the other program's file was removed";
        EXPECT_EQ(ReadFile(left.front()), "another program's\n");
        EXPECT_EQ(Entries("."), (std::vector<std::string>{left.front(), kScript}));
    } else {
        EXPECT_EQ(Entries("."), std::vector<std::string>{kScript}) << "a working file was left";
    }
}

// Only the instants that a real child cannot be held at (tst_signals holds one halfway through
// its writes): after the last write, the working file closed and, made unnamed, just named.
INSTANTIATE_TEST_SUITE_P(
    Signals, Signalled,
    ::testing::Values(SignalParam{SIGTERM, Making::Unnamed, {Call::Close, Target::Working}},
                      SignalParam{SIGTERM, Making::Named, {Call::Close, Target::Working}},
                      SignalParam{SIGINT, Making::Unnamed, {Call::Close, Target::Working}},
                      SignalParam{SIGHUP, Making::Unnamed, {Call::Close, Target::Working}},
                      SignalParam{SIGTERM, Making::Unnamed, {Call::Close, Target::Working}, true},
                      SignalParam{SIGINT, Making::Named, {Call::Close, Target::Working}, true}),
    SignalName);

// After the conversion, the signals act as they did before it.
TEST_F(SeamTest, TheProgramsOwnSignalActionsComeBack)
{
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &before), 0);
    ASSERT_NO_THROW(conv::ConvertScript(kScript));
    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// ---- another program saves the script while it is being converted ----

struct MeddleCase {
    const char *name;
    std::function<void()> act; // what the other program does, while the working file is synced
    std::string left; // what the script then holds
};

void PrintTo(const MeddleCase &c, std::ostream *out) { *out << c.name; }

// The file system's view of the script: its real times (ext4), or times that no save changes,
// as on FAT with its coarse clock, exFAT after `touch -r`, or sshfs's cached attributes.
enum class Times { Real, Blind };

using MeddleParam = std::tuple<MeddleCase, Times, Making>;

class ChangedMeanwhile : public SeamFixture, public ::testing::TestWithParam<MeddleParam> {
protected:
    ChangedMeanwhile() : SeamFixture(std::get<2>(GetParam())) {}
};

// A save at any instant from the working file's sync to the rename, the last read-back
// included, is seen: every call in between is tried as the instant in turn.
TEST_P(ChangedMeanwhile, IsRefusedAtEveryInstantUpToTheRename)
{
    const MeddleCase &c = std::get<0>(GetParam());
    std::optional<ScopedSysOverride<decltype(rt::SysCalls::fstatfs)>> fat;
    std::optional<ScopedSysOverride<decltype(rt::SysCalls::lstat)>> cached;
    struct stat first {};
    bool seen = false;
    if (std::get<1>(GetParam()) == Times::Blind) {
        fat.emplace(&rt::SysCalls::fstatfs, [](int fd, struct statfs *st) {
            const int result = rt::RealSys().fstatfs(fd, st);
            st->f_type = MSDOS_SUPER_MAGIC;
            return result;
        });
        // The script's status as it was first seen, whatever happens to it after.
        cached.emplace(&rt::SysCalls::lstat, [&](const char *path, struct stat *st) {
            const int result = rt::RealSys().lstat(path, st);
            if (result == 0 && std::strcmp(path, kScript) == 0) {
                if (!seen)
                    first = *st, seen = true;
                else if (st->st_ino == first.st_ino)
                    *st = first;
            }
            return result;
        });
    }
    // An undisturbed conversion shows the calls between the sync and the rename.
    ASSERT_NO_THROW(conv::ConvertScript(kScript));
    const std::vector<Event> calls = seam_.log;
    const auto at = [&](Call call) {
        return static_cast<std::size_t>(
            std::find(calls.begin(), calls.end(), Event{call, Target::Working}) - calls.begin());
    };
    const std::size_t sync = at(Call::Fsync), rename = at(Call::Rename);
    ASSERT_LT(sync, rename) << Describe(calls);
    // Where the times are blind, a save in place into a part that the read-back has passed
    // shows nowhere: that window is among what no check can close. Tried up to its start.
    const std::size_t reread
        = static_cast<std::size_t>(std::find(calls.begin() + static_cast<std::ptrdiff_t>(sync),
                                             calls.end(), Event{Call::Open, Target::Script})
                                   - calls.begin());
    const std::size_t end = std::get<1>(GetParam()) == Times::Real ? rename : reread + 1;
    ASSERT_GT(end, sync) << Describe(calls);
    for (std::size_t call = sync; call < end; ++call) {
        SCOPED_TRACE("saved just before call " + std::to_string(call) + " of " + Describe(calls));
        WriteFile(kScript, Original(), kScriptMode);
        seen = false;
        seam_.log.clear();
        seam_.meddleAtCall = call + 1;
        seam_.meddle = c.act;
        const auto error = FailureOf(kScript);
        ASSERT_TRUE(error.has_value()) << "the conversion replaced the other program's text";
        EXPECT_EQ(error->ErrorCode(), EAGAIN);
        EXPECT_EQ(std::string(error->what()),
                  "Не удалось заменить «script.cgi»: другая программа изменила его, пока он "
                  "преобразовывался; преобразуйте его ещё раз. "
                      + kNotChanged);
        EXPECT_EQ(Difference(ReadFile(kScript), c.left), "");
        EXPECT_EQ(Entries("."), std::vector<std::string>{kScript});
    }
}

// A save of the same size: only the bytes can tell it where the times do not.
std::string SameSizeEdit()
{
    std::string text = Original();
    text[text.size() / 2] = text[text.size() / 2] == 'x' ? 'y' : 'x';
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Saves, ChangedMeanwhile,
    ::testing::Combine(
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
                                     Original() + "more\r\n"},
                          // cp -p, touch -r, rsync --inplace -t: the modification time put
                          // back; only the change time, which no program can set, shows it.
                          MeddleCase{
                              "SameSizeInPlaceTimesPutBack",
                              [] {
                                  struct stat before {};
                                  ASSERT_EQ(::stat(kScript, &before), 0);
                                  const std::string edit = SameSizeEdit();
                                  const int fd = ::open(kScript, O_WRONLY);
                                  ASSERT_GE(fd, 0);
                                  ASSERT_EQ(::pwrite(fd, edit.data(), edit.size(), 0),
                                            static_cast<ssize_t>(edit.size()));
                                  const struct timespec times[2] = {before.st_atim, before.st_mtim};
                                  ASSERT_EQ(::futimens(fd, times), 0);
                                  ::close(fd);
                              },
                              SameSizeEdit()},
                          MeddleCase{"SameSizeInPlace",
                                     [] {
                                         const std::string edit = SameSizeEdit();
                                         const int fd = ::open(kScript, O_WRONLY);
                                         ASSERT_GE(fd, 0);
                                         ASSERT_EQ(::pwrite(fd, edit.data(), edit.size(), 0),
                                                   static_cast<ssize_t>(edit.size()));
                                         ::close(fd);
                                     },
                                     SameSizeEdit()}),
        ::testing::Values(Times::Real, Times::Blind),
        ::testing::Values(Making::Unnamed, Making::Named)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name)
            + (std::get<1>(info.param) == Times::Real ? "_RealTimes_" : "_BlindTimes_")
            + NameOf(std::get<2>(info.param));
    });

// Where the times show every save, the script is not read a second time.
TEST_F(SeamTest, RealTimesSpareTheSecondRead)
{
    ASSERT_NO_THROW(conv::ConvertScript(kScript));
    int opens = 0;
    for (const Event &e : seam_.log)
        opens += e == Event{Call::Open, Target::Script};
    EXPECT_EQ(opens, 1) << Describe(seam_.log);
}

// ---- file systems that cannot do everything ----

struct LimitCase {
    const char *name;
    Call call;
    int error;
    bool modeAlreadyRight; // the file system shows the wanted mode though it refused to set it
    bool converts;
};

void PrintTo(const LimitCase &c, std::ostream *out) { *out << c.name; }

class FileSystemLimits : public SeamFixture, public ::testing::TestWithParam<LimitCase> {};

TEST_P(FileSystemLimits, ConvertWhereNothingIsLost)
{
    const LimitCase &c = GetParam();
    // fchmod that fails, having set the mode (FAT shows every file with the mount's mode, which
    // may be the one wanted) or not.
    const ScopedSysOverride chmod(&rt::SysCalls::fchmod, [&c](int fd, mode_t mode) {
        if (c.call != Call::Fchmod)
            return rt::RealSys().fchmod(fd, mode);
        if (c.modeAlreadyRight)
            rt::RealSys().fchmod(fd, mode);
        errno = c.error;
        return -1;
    });
    if (c.call != Call::Fchmod)
        seam_.fault
            = {c.call, c.call == Call::Fsync ? Target::Folder : Target::Working, 1, c.error};
    else // where modes cannot be set there are no ACLs either, whose copy would set the mode
        seam_.fault = {Call::CopyAcl, Target::Working, 1, ENOTSUP};
    const auto error = FailureOf(kScript);
    if (c.converts) {
        EXPECT_FALSE(error.has_value()) << error->what();
        EXPECT_EQ(Difference(ReadFile(kScript), Converted()), "");
        EXPECT_EQ(ModeOf(kScript) & 07777, kScriptMode);
    } else {
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->ErrorCode(), c.error);
        EXPECT_NE(std::string(error->what()).find(kNotChanged), std::string::npos) << error->what();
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
    testsupport::CaseName());

// ---- a real full disk ----

// A tmpfs of a few pages on a fresh folder, unmounted at the end of the scope however the test
// ends.
class SmallTmpfs {
public:
    explicit SmallTmpfs(const char *size) : path_(MakeScratchFolder("cgi-lf-fulldisk"))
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
                     << "), so a real full disk is not tried; the injected ENOSPC cases still run";
    const InFolder cwd(disk.Path());
    const std::string original = WindowsScript(256 << 10);
    WriteFile(kScript, original, kScriptMode);
    FillUp("filler");

    const auto error = FailureOf(kScript);

    ASSERT_TRUE(error.has_value()) << "the conversion reported success on a full disk";
    EXPECT_EQ(error->ErrorCode(), ENOSPC);
    EXPECT_NE(std::string(error->what()).find("на диске не осталось места"), std::string::npos)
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

// ---- a save through a shared mapping ----

enum class Folder { TestFolders, Tmpfs };

class SharedMapping : public ::testing::TestWithParam<Folder> {};

// An editor that maps the script (MAP_SHARED) and writes into a page that is dirty already when
// the conversion starts: no write call, and a write to a dirty page changes no time by itself.
// The save comes while the working file is synced, after the copy has read the script.
TEST_P(SharedMapping, ASaveThroughItMeanwhileIsKept)
{
    std::optional<SmallTmpfs> disk;
    std::optional<InFolder> cwd;
    std::optional<TempFolder> folder;
    if (GetParam() == Folder::Tmpfs) {
        CGI_LF_NEEDS_ROOT("to mount a tmpfs");
        disk.emplace("16m");
        ASSERT_TRUE(disk->Mounted()) << std::strerror(disk->Error());
        cwd.emplace(disk->Path());
    } else {
        folder.emplace();
    }
    WriteFile(kScript, Original(), kScriptMode);
    const int fd = ::open(kScript, O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void *mapped = ::mmap(nullptr, Original().size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    char *text = static_cast<char *>(mapped);
    text[0] = '#'; // the byte it holds: page 0 is dirty, its text the same
    {
        const ScopedSysTable realCalls;
        Injector seam(Making::Unnamed);
        seam.meddleAt = {Call::Fsync, Target::Working};
        seam.meddle = [text] { std::copy_n("SAVE", 4, text + 2); };
        const auto error = FailureOf(kScript);
        EXPECT_FALSE(seam.meddle) << "the save never came";
        ASSERT_TRUE(error.has_value()) << "the save through the mapping was lost";
        EXPECT_EQ(error->ErrorCode(), EAGAIN);
        EXPECT_EQ(std::string(error->what()),
                  "Не удалось заменить «script.cgi»: другая программа изменила его, пока он "
                  "преобразовывался; преобразуйте его ещё раз. "
                      + kNotChanged);
    }
    ::munmap(mapped, Original().size());
    ::close(fd);
    std::string saved = Original();
    saved.replace(2, 4, "SAVE");
    EXPECT_EQ(Difference(ReadFile(kScript), saved), "");
    EXPECT_EQ(Entries("."), std::vector<std::string>{kScript});
}

INSTANTIATE_TEST_SUITE_P(Folders, SharedMapping,
                         ::testing::Values(Folder::TestFolders, Folder::Tmpfs),
                         [](const auto &info) {
                             return std::string(info.param == Folder::Tmpfs ? "Tmpfs"
                                                                            : "TestFolder");
                         });

// ---- limits of the process ----

// In a child: the conversion under a limit of 64 KiB a file; its message goes to a file.
[[noreturn]] void ConvertUnderAFileSizeLimit()
{
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = 64 << 10;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        std::_Exit(2);
    try {
        conv::ConvertScript(kScript);
    } catch (const rt::EInOutError &e) {
        WriteFile("message.txt", Masked(e.what()) + " " + std::to_string(e.ErrorCode()));
        std::_Exit(1);
    }
    std::_Exit(0);
}

// ulimit -f: SIGXFSZ would end the program with no word and leave the working file behind.
TEST_P(ConversionCalls, AFileSizeLimitIsRefusedNamingItAndLeavesNothing)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(ConvertUnderAFileSizeLimit(), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(ReadFile("message.txt"),
              "Не удалось записать «.my-temp.cgi.XXXXXXXX»: файл больше, чем разрешает "
              "ограничение размера файлов для этой программы (65536 байт, см. ulimit -f). "
                  + kNotChanged + " " + std::to_string(EFBIG));
    EXPECT_EQ(Difference(ReadFile(kScript), Original()), "");
    EXPECT_EQ(Entries("."), (std::vector<std::string>{"message.txt", kScript}));
}

// Memory that runs out (ulimit -v) is a refusal like any other, never std::bad_alloc: the
// window stays open, and the working file goes.
TEST_P(ConversionCalls, AnAllocationFailureIsRefusedAndLeavesNothing)
{
    const ScopedSysOverride noMemory(
        &rt::SysCalls::write, [](int, const void *, size_t) -> ssize_t { throw std::bad_alloc(); });
    const auto error = FailureOf(kScript);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->ErrorCode(), ENOMEM);
    EXPECT_EQ(std::string(error->what()),
              "Не удалось преобразовать «script.cgi»: программе не хватило памяти (ошибка "
              "выделения памяти; возможно, её ограничивает ulimit -v). "
                  + kNotChanged);
    EXPECT_EQ(Difference(ReadFile(kScript), Original()), "");
    EXPECT_EQ(Entries("."), std::vector<std::string>{kScript});
}

} // namespace
