// The file side's own contracts: the script read, the working file, the directory search, and
// how names and causes read in a message.
#include "CaseName.h"
#include "DirectorySearch.h"
#include "Files.h"
#include "FolderLock.h"
#include "InputFile.h"
#include "Messages.h"
#include "NeedsRoot.h"
#include "Sys.h"
#include "SysOverride.h"
#include "TempFolder.h"
#include "WorkingFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Checks the file layer piece by piece on real files: InputFile, WorkingFile, FolderLock,
// RequireWriteAccess, ListMatching, and the wording from Visible and Cause. Most tests share this
// fixture, whose temporary folder is where their relative names lead. Where a real file system
// cannot easily show a condition, a scoped override replaces one entry of the system call table
// and usually passes on to the real call. The working file tests follow one order: open the
// source, make and write the working file, close the source, commit. Refusals are checked by both
// error code and full message, since the message is what the user sees.
class RuntimeTest : public ::testing::Test {
protected:
    TempFolder folder_;
};

// Reads until Read returns 0, adding just the n bytes that each call delivered. The block must be
// larger than zero, or the first call would return 0 and the text would seem empty. Afterwards the
// file stands at its end, so BytesRead and Digest cover the whole of it.
std::string ReadAll(rt::InputFile &in, std::size_t block)
{
    std::string text(block, '\0'), all;
    while (const std::size_t n = in.Read(text.data(), block))
        all.append(text, 0, n);
    return all;
}

// ---- the script read ----

TEST_F(RuntimeTest, InputFileReadsEveryByteInBlocksAndKeepsItsStatus)
{
    // The length 5 is given because the literal holds a NUL, at which a plain conversion would
    // stop. The total of 10005 bytes is no multiple of the block of 7 used below: 1429 full blocks
    // and 2 bytes over, so the last short block is tested too.
    const std::string bytes = std::string("a\r\n\0\xff", 5) + std::string(10000, 'x');
    WriteFile("in", bytes, 0640);
    rt::InputFile in("in");
    EXPECT_EQ(in.Status().st_size, static_cast<off_t>(bytes.size()));
    EXPECT_EQ(in.Status().st_mode & 07777, 0640u);
    EXPECT_EQ(ReadAll(in, 7), bytes);
    // A read of nothing is allowed even with a null buffer and returns 0.
    EXPECT_EQ(in.Read(nullptr, 0), 0u);
    in.Close();
}

// A separate void function, since ASSERT_EQ returns from the function it stands in. A skip or a
// failure here therefore does not end the test that called it, which has to look for both itself.
void MakeNullDevice(const char *name)
{
    CGI_LF_NEEDS_ROOT("to make a device");
    ASSERT_EQ(::mknod(name, S_IFCHR | 0644, makedev(1, 3)), 0);
}

struct KindCase {
    const char *name;
    // Kept as a function so that the entry is made when the test runs, inside its own folder, and
    // not when the table is built.
    std::function<void()> make; // makes "x.cgi"
    int errorCode;
    // Just the part after "для чтения: "; the test puts the common beginning before it.
    std::string reason;
};

void PrintTo(const KindCase &c, std::ostream *os) { *os << c.name; }

// WithParamInterface adds the parameter to a fixture that is already a Test; TestWithParam would
// bring in a second Test base.
class InputFileKind : public RuntimeTest, public ::testing::WithParamInterface<KindCase> {};

// Special files are refused by what they are, and the open never waits (a FIFO without a writer
// would block the window forever); a symbolic link is refused by what it points to, which is
// not followed.
TEST_P(InputFileKind, OnlyARegularFileIsOpened)
{
    GetParam().make();
    // Without the entry, opening would fail with "no such file" and report a wrong error in place
    // of the skip or the real failure.
    if (IsSkipped() || HasFatalFailure())
        return;
    try {
        rt::InputFile in("x.cgi");
        FAIL() << "opened";
    } catch (const rt::EInOutError &e) {
        EXPECT_EQ(e.ErrorCode(), GetParam().errorCode) << e.what();
        EXPECT_EQ(std::string(e.what()),
                  "Не удалось открыть «x.cgi» для чтения: " + GetParam().reason)
            << e.what();
    }
}

// Begins with a semicolon because it is joined straight to the link's target in each of the link
// cases.
const std::string kLinkAdvice = "; ссылка и файл, на который она указывает, оставлены как "
                                "есть. Чтобы преобразовать сам файл, запустите программу в его "
                                "каталоге";

// The code tells the groups apart: EISDIR for a folder, ELOOP for a link, EINVAL for the other
// special files. The link to /dev/null gives ELOOP and not EINVAL, so the link itself is judged
// and not the device behind it. A line break in a link's target is shown as \n, which keeps the
// message on one line.
INSTANTIATE_TEST_SUITE_P(
    Kinds, InputFileKind,
    ::testing::Values(KindCase{"Folder", [] { fs::create_directory("x.cgi"); }, EISDIR,
                               "это каталог, а не обычный файл"},
                      KindCase{"Fifo", [] { ::mkfifo("x.cgi", 0644); }, EINVAL,
                               "это именованный канал (FIFO), а не обычный файл"},
                      KindCase{"Socket", [] { MakeSocket("x.cgi"); }, EINVAL,
                               "это сокет, а не обычный файл"},
                      KindCase{"CharacterDevice", [] { MakeNullDevice("x.cgi"); }, EINVAL,
                               "это символьное устройство, а не обычный файл"},
                      KindCase{"LinkToADevice", [] { fs::create_symlink("/dev/null", "x.cgi"); },
                               ELOOP, "это символическая ссылка на «/dev/null»" + kLinkAdvice},
                      KindCase{"LinkToAFile",
                               [] {
                                   WriteFile("real.cgi", "a\r\n");
                                   fs::create_symlink("real.cgi", "x.cgi");
                               },
                               ELOOP, "это символическая ссылка на «real.cgi»" + kLinkAdvice},
                      KindCase{"DanglingLink", [] { fs::create_symlink("../no\nwhere", "x.cgi"); },
                               ELOOP, "это символическая ссылка на «../no\\nwhere»" + kLinkAdvice}),
    testsupport::CaseName());

// Where the file system's times cannot show a save, what was read is digested, to be compared
// with a second reading: the digest must not depend on how the reads were cut.
TEST_F(RuntimeTest, TheDigestOfWhatWasReadIgnoresHowTheReadsWereCut)
{
    // The real call fills the whole structure and only the type is replaced, so the test folder
    // passes for FAT and TimesShowEverySave answers false.
    const ScopedSysOverride fat(&rt::SysCalls::fstatfs, [](int fd, struct statfs *st) {
        const int result = rt::RealSys().fstatfs(fd, st);
        st->f_type = MSDOS_SUPER_MAGIC;
        return result;
    });
    std::string bytes;
    // Numbers that keep changing make a lost, repeated or swapped block alter the text. Each step
    // adds at most 10 bytes, 8 digits and a CR LF, so the whole stays under 50000 bytes.
    for (int i = 0; i < 5000; ++i)
        bytes += std::to_string(i * 7919) + (i % 3 == 0 ? "\r\n" : " ");
    WriteFile("in", bytes);
    std::vector<std::uint64_t> digests;
    // The sizes go from a single byte, through 32 and 33, whose cuts drift apart at once, to 1
    // MiB, which is more than the whole text.
    for (const std::size_t block : {1, 7, 32, 33, 4096, 1 << 20}) {
        rt::InputFile in("in");
        EXPECT_FALSE(in.TimesShowEverySave());
        EXPECT_EQ(ReadAll(in, block), bytes);
        EXPECT_EQ(in.BytesRead(), bytes.size());
        // Taken after ReadAll has reached the end, so each digest covers the same bytes.
        digests.push_back(in.Digest());
    }
    // Six is the number of block sizes above: each digest must equal the first. A size added to
    // the list needs this count raised.
    EXPECT_EQ(std::count(digests.begin(), digests.end(), digests.front()), 6);
    // Byte 100 becomes X, which never occurs in the digits, blanks and line ends, so it is a true
    // change. The length stays the same, and the digest alone must show the edit.
    WriteFile("in", bytes.substr(0, 100) + 'X' + bytes.substr(101));
    rt::InputFile edited("in");
    ReadAll(edited, 4096);
    EXPECT_NE(edited.Digest(), digests.front()) << "one byte changed, the same digest";
    // Rewind has to start the count afresh as well as the position: without that, BytesRead would
    // be twice the length after the second reading.
    edited.Rewind();
    ReadAll(edited, 33);
    EXPECT_EQ(edited.BytesRead(), bytes.size());
    EXPECT_NE(edited.Digest(), digests.front());
}

TEST_F(RuntimeTest, TheTimesOfALocalFileSystemShowEverySave)
{
    WriteFile("in", "a");
    // This rests on where the temporary folder lies: on a file system whose times are not relied
    // on, the answer would be false.
    EXPECT_TRUE(rt::InputFile("in").TimesShowEverySave()) << "the test folder's file system";
}

TEST_F(RuntimeTest, AMissingFileNamesTheFileAndTheCause)
{
    try {
        rt::InputFile in("gone.cgi");
        FAIL() << "opened";
    } catch (const rt::EInOutError &e) {
        EXPECT_EQ(e.ErrorCode(), ENOENT);
        EXPECT_STREQ(e.what(),
                     "Не удалось открыть «gone.cgi» для чтения: нет такого файла или каталога");
    }
}

// ---- the working file ----

// How the working file can be made: without a name, as on this test's file system, or under
// its hidden name from the start, as wherever no unnamed file is made or kept (btrfs, FAT...).
using testsupport::Making;

class WorkingFileMade : public RuntimeTest, public ::testing::WithParamInterface<Making> {
protected:
    void SetUp() override
    {
        // Set before the test body makes any working file. In the Unnamed case the optional stays
        // empty and nothing is replaced.
        if (GetParam() == Making::Named)
            noUnnamedFiles_.emplace();
    }
    // A member of the derived fixture, so it is destroyed before folder_ in the base.
    std::optional<testsupport::ScopedNoUnnamedFiles> noUnnamedFiles_;
};

// Gives each case a readable suffix in place of its index.
std::string MakingName(const ::testing::TestParamInfo<Making> &info)
{
    return testsupport::NameOf(info.param);
}

// An unnamed working file only where it has come back whole after power cuts: on btrfs, and on
// any file system not known to keep it, the working file has its name from the start.
struct FileSystemCase {
    const char *name;
    // The value put into f_type, by which the working file is expected to choose how it is made.
    unsigned long type;
    bool unnamed;
};

class WorkingFileOn : public RuntimeTest, public ::testing::WithParamInterface<FileSystemCase> {};

TEST_P(WorkingFileOn, IsUnnamedOnlyWhereThatSurvivesAPowerCut)
{
    const unsigned long type = GetParam().type;
    const ScopedSysOverride fileSystem(&rt::SysCalls::fstatfs, [type](int fd, struct statfs *st) {
        const int result = rt::RealSys().fstatfs(fd, st);
        // The type of f_type differs between platforms, hence the cast to whatever it is here.
        st->f_type = static_cast<decltype(st->f_type)>(type);
        return result;
    });
    rt::WorkingFile work(".");
    EXPECT_EQ(work.MadeUnnamed(), GetParam().unnamed);
    // An unnamed file has no entry in the folder, so the listing is empty; a named one shows up as
    // soon as it is made.
    EXPECT_EQ(Entries().size(), GetParam().unnamed ? 0u : 1u);
    // Whatever stands in the folder must be recognised as a working file: nothing else may be left
    // beside it.
    EXPECT_EQ(WorkingFiles(), Entries());
}

// The last case is a type that matches none of the four above it. It must give a named file, so
// that an unfamiliar file system gets the cautious way by default.
INSTANTIATE_TEST_SUITE_P(Kinds, WorkingFileOn,
                         ::testing::Values(FileSystemCase{"Ext4", EXT4_SUPER_MAGIC, true},
                                           FileSystemCase{"Xfs", XFS_SUPER_MAGIC, true},
                                           FileSystemCase{"Tmpfs", TMPFS_MAGIC, true},
                                           FileSystemCase{"Btrfs", BTRFS_SUPER_MAGIC, false},
                                           FileSystemCase{"Unknown", 0x12345678ul, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(WorkingFileMade, IsPrivateAndGoesUnlessCommitted)
{
    {
        rt::WorkingFile work(".");
        EXPECT_EQ(work.MadeUnnamed(), GetParam() == Making::Unnamed);
        EXPECT_EQ(Entries().size(), GetParam() == Making::Unnamed ? 0u : 1u);
        EXPECT_EQ(WorkingFiles(), Entries());
        struct stat st {};
        // Asked through the descriptor, because an unnamed file has no path to give to stat.
        ASSERT_EQ(::fstat(work.Descriptor(), &st), 0);
        // Nobody but the owner may read or write it while it is being filled.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        work.Write("abc", 3);
        EXPECT_EQ(ReadWritten(work), "abc");
    }
    // The block above ended without a Commit, so the destructor alone has to leave the folder
    // empty, whether or not the file had a name.
    EXPECT_EQ(Entries(), std::vector<std::string>{});
}

TEST_P(WorkingFileMade, CommitRenamesOverTheTargetWithItsModeAndLeavesNoWorkingFile)
{
    // A mode unlike the 0600 of a new working file, so the check below passes only if it was
    // carried over.
    WriteFile("t.cgi", "old", 0751);
    {
        rt::InputFile source("t.cgi");
        rt::WorkingFile work(".");
        // Called while the source is still open, and before Commit, so that the file has the right
        // mode by the time it takes the target's place.
        work.CarryAttributesOf(source);
        work.Write("new", 3);
        // The source is closed before the target is replaced, yet is still passed to Commit.
        source.Close();
        work.Commit("t.cgi", source);
    }
    EXPECT_EQ(ReadFile("t.cgi"), "new");
    EXPECT_EQ(ModeOf("t.cgi") & 07777, 0751u);
    EXPECT_EQ(Entries(), std::vector<std::string>{"t.cgi"});
}

// The name is hidden (a dot first), never a script's (*.cgi), and drawn afresh for every file:
// no other program can know it in advance.
TEST_P(WorkingFileMade, HasAHiddenNameOfItsOwnDrawnAfreshEachTime)
{
    std::vector<std::string> names;
    // Twenty rounds, each a full replacement of the same target, give twenty names to compare.
    for (int i = 0; i < 20; ++i) {
        WriteFile("t.cgi", "old");
        rt::InputFile source("t.cgi");
        rt::WorkingFile work(".");
        work.Write("new", 3);
        source.Close();
        work.Commit("t.cgi", source);
        names.push_back(work.Name());
    }
    // std::unique finds only equal neighbours, so the names must be sorted first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end()) << "a name drawn twice";
    for (const std::string &name : names) {
        EXPECT_TRUE(testsupport::IsWorkingFile(name)) << name;
        EXPECT_NE(name.substr(name.size() - 4), ".cgi") << name;
    }
    fs::create_directory("sub");
    rt::WorkingFile inFolder("sub");
    // The name carries its folder in front and can be asked for without a Commit. Searching with
    // rfind from position 0 tests for a beginning: a match further on does not count.
    EXPECT_EQ(inFolder.Name().rfind("sub/.my-temp.cgi.", 0), 0u) << inFolder.Name();
}

// Should another entry stand at the name drawn (a file, a dangling link), it is never opened,
// followed nor replaced: another name is drawn.
TEST_P(WorkingFileMade, NeverTakesAnEntryThatStandsAtItsNameNorFollowsALink)
{
    WriteFile("outside", "precious");
    WriteFile("t.cgi", "old");
    std::vector<std::string> planted;
    // Another program that puts an entry at each of the first two names the file would take.
    const auto plant = [&planted](const char *path) {
        // Two names at most are taken, so the third try can succeed. The check on the name leaves
        // other files alone, such as t.cgi itself.
        if (planted.size() < 2 && testsupport::IsWorkingFile(path)) {
            planted.emplace_back(path);
            // The first link leads to a real file, whose content would be lost if it were followed
            // and written to. The second dangles, and following it while creating would make the
            // file "nowhere".
            if (planted.size() == 1)
                fs::create_symlink("outside", path);
            else
                fs::create_symlink("nowhere", path);
        }
    };
    // The way a named working file gets its name: an open that creates. The link is planted just
    // before the real call, so the name is already taken when the kernel looks.
    const ScopedSysOverride open(&rt::SysCalls::open, [&](const char *path, int flags, mode_t m) {
        if ((flags & O_CREAT) != 0)
            plant(path);
        return rt::RealSys().open(path, flags, m);
    });
    // The way an unnamed working file gets its name: a link to it made at Commit. Both overrides
    // stand in both cases, and the one that the chosen way does not use finds nothing to plant.
    const ScopedSysOverride link(
        &rt::SysCalls::linkat,
        [&](int fromDir, const char *from, int toDir, const char *to, int flags) {
            plant(to);
            return rt::RealSys().linkat(fromDir, from, toDir, to, flags);
        });
    {
        rt::InputFile source("t.cgi");
        rt::WorkingFile work(".");
        work.Write("new", 3);
        source.Close();
        work.Commit("t.cgi", source);
    }
    // Proves that both planted names were really tried; otherwise the checks below would show
    // nothing.
    ASSERT_EQ(planted.size(), 2u);
    EXPECT_EQ(ReadFile("t.cgi"), "new");
    EXPECT_EQ(ReadFile("outside"), "precious");
    EXPECT_FALSE(Exists("nowhere"));
    // Both links must still be there as links: neither replaced by the new file nor deleted when
    // the working file cleaned up.
    for (const std::string &name : planted)
        EXPECT_TRUE(fs::is_symlink(name)) << name << " was taken or removed";
}

INSTANTIATE_TEST_SUITE_P(Making, WorkingFileMade, ::testing::Values(Making::Unnamed, Making::Named),
                         MakingName);

// ---- the folder's lock ----

TEST_F(RuntimeTest, AFolderLockedByAnotherConversionIsRefusedAfterAWait)
{
    const rt::FolderLock first(".");
    ASSERT_TRUE(first.Locked());
    try {
        // Both locks are asked for in one process, so the lock must exclude a second holder there
        // too and not just another program. The wait of 50 ms keeps the test short.
        const rt::FolderLock second(".", std::chrono::milliseconds(50));
        ADD_FAILURE() << "two locks on one folder";
    } catch (const rt::EInOutError &e) {
        EXPECT_EQ(e.ErrorCode(), EWOULDBLOCK);
        EXPECT_STREQ(e.what(),
                     "Не удалось начать преобразование: в этом каталоге сейчас идёт "
                     "другое преобразование; дождитесь его конца и повторите");
    }
}

TEST_F(RuntimeTest, TheLockGoesWithItsHolder)
{
    {
        const rt::FolderLock first(".");
    }
    // With no time to wait, this succeeds only if the first lock was already gone when its block
    // ended.
    const rt::FolderLock second(".", std::chrono::milliseconds(0));
    EXPECT_TRUE(second.Locked());
}

// The window stays in its folder while another program removes it, and maybe makes a new one
// of the same name: every name now leads nowhere, and the message says why.
TEST_F(RuntimeTest, AFolderRemovedSinceTheStartIsNamedAsGone)
{
    fs::create_directory("started-here");
    fs::current_path("started-here");
    // Removed by its full path, since the process is standing inside it and rmdir does not accept
    // ".".
    ASSERT_EQ(::rmdir((folder_.Path() / "started-here").c_str()), 0);
    // The same name but another directory: the process stays in the removed one, so "." does not
    // lead here.
    fs::create_directory(folder_.Path() / "started-here");
    try {
        const rt::FolderLock lock(".");
        // ADD_FAILURE and not FAIL, which would return at once and skip the change of folder at
        // the end.
        ADD_FAILURE() << "locked a removed folder";
    } catch (const rt::EInOutError &e) {
        EXPECT_EQ(e.ErrorCode(), ENOENT);
        EXPECT_STREQ(e.what(),
                     "Не удалось начать преобразование: каталог, в котором была "
                     "запущена программа, удалён (возможно, вместо него создан новый с "
                     "тем же именем); запустите программу снова");
    }
    // Leaves the removed folder, so that relative names work again for whatever follows.
    fs::current_path(folder_.Path());
}

// ---- write access ----

// Root may write anything; a file or folder without a single write bit is still read-only to
// this program, for root too, because that is how its owner says "keep out".
TEST_F(RuntimeTest, NoWriteBitMeansReadOnlyEvenForRoot)
{
    WriteFile("ro.cgi", "", 0444);
    fs::create_directory("ro");
    // Set separately, because create_directory takes no mode.
    fs::permissions("ro", fs::perms(0555));
    // One write bit is enough, even with no right to read.
    WriteFile("rw.cgi", "", 0200);
    // The second argument is the beginning of the message, unused when access is granted.
    EXPECT_NO_THROW(rt::RequireWriteAccess("rw.cgi", "x"));
    try {
        rt::RequireWriteAccess("ro.cgi", "Не удалось заменить «ro.cgi»");
        ADD_FAILURE() << "a read-only file counted as writable";
    } catch (const rt::EInOutError &e) {
        EXPECT_EQ(e.ErrorCode(), EACCES);
        EXPECT_STREQ(e.what(),
                     "Не удалось заменить «ro.cgi»: доступ запрещён (файл только для "
                     "чтения)");
    }
    try {
        rt::RequireWriteAccess("ro", "x");
        ADD_FAILURE() << "a read-only folder counted as writable";
    } catch (const rt::EInOutError &e) {
        EXPECT_EQ(e.ErrorCode(), EACCES);
        // A folder is named as a folder in the reason, where the file above is called a file.
        EXPECT_NE(std::string(e.what()).find("каталог только для чтения"), std::string::npos);
    }
}

// A name without a slash lies in the current folder, given as "." and not as an empty string. For
// "/a.cgi" the slash itself is the folder: cutting before it would leave nothing.
TEST(FolderOf, IsTheFolderPartOfAName)
{
    EXPECT_EQ(rt::FolderOf("a.cgi"), ".");
    EXPECT_EQ(rt::FolderOf("sub/a.cgi"), "sub");
    EXPECT_EQ(rt::FolderOf("/a.cgi"), "/");
}

// ---- the directory search ----

struct EndingCase {
    const char *name;
    const char *entry;
    const char *ending;
    bool matches;
};

void PrintTo(const EndingCase &c, std::ostream *os) { *os << c.name; }
class Ending : public ::testing::TestWithParam<EndingCase> {};

TEST_P(Ending, Decides)
{
    const EndingCase &c = GetParam();
    EXPECT_EQ(rt::EndsWithIgnoringCase(c.entry, c.ending), c.matches)
        << c.entry << " ~ " << c.ending;
}

// An entry shorter than the ending, such as "cgi" against ".cgi", must be refused before any bytes
// are compared from the end. An entry that consists of the ending alone does match. The ending has
// to stand last, so "a.cgi.bak" is no match.
INSTANTIATE_TEST_SUITE_P(
    Cases, Ending,
    ::testing::Values(EndingCase{"Plain", "a.cgi", ".cgi", true},
                      EndingCase{"UpperCase", "UPPER.CGI", ".cgi", true},
                      EndingCase{"MixedCase", "mIx.CgI", ".cgi", true},
                      EndingCase{"OnlyExtension", ".cgi", ".cgi", true},
                      EndingCase{"Backup", "a.cgi.bak", ".cgi", false},
                      EndingCase{"NoDot", "acgi", ".cgi", false},
                      EndingCase{"Short", "a.cg", ".cgi", false},
                      EndingCase{"Shorter", "cgi", ".cgi", false},
                      EndingCase{"TwoDots", "a.b.cgi", ".cgi", true},
                      EndingCase{"HighBytes", "\xd0\xc9.cgi", ".cgi", true},
                      // 0xd0 and 0xf0 are a case pair in Latin-1, not in ASCII.
                      EndingCase{"HighBytesAreNotLetters", "\xd0.cgi", "\xf0.cgi", false},
                      EndingCase{"PunctuationIsNotFolded", "a.cgi", "\x0e.cgi", false}),
    testsupport::CaseName());

TEST_F(RuntimeTest, ListsEveryKindOfMatchInNameOrderIgnoringCase)
{
    for (const char *n : {"b.cgi", "C.CGI", "a.cgi", "A.cgi", "x.txt", "a.cgi.bak", ".hidden.cgi"})
        WriteFile(n, "");
    // Not valid UTF-8 and with a line break inside: the listing must return the bytes unchanged.
    // As an unsigned byte FF is the highest, so this name comes last; compared as signed it would
    // come first.
    const std::string odd = "\xff\xfe name\nwith newline.cgi";
    WriteFile(odd, "");
    // The folder, the dangling link and the FIFO are listed like files. The search goes by name
    // alone, and it is InputFile that refuses them when they are opened.
    fs::create_directory("dir.cgi");
    fs::create_symlink("nowhere", "dangling.cgi");
    ::mkfifo("pipe.cgi", 0644);
    // "A.cgi" and "a.cgi" are equal once folded, so their own bytes decide and 41 comes before 61.
    // The dot, 2E, puts ".hidden.cgi" ahead of the letters, and "C.CGI" falls between b and d.
    EXPECT_EQ(rt::ListMatching(".", "*.cgi"),
              (std::vector<std::string>{".hidden.cgi", "A.cgi", "a.cgi", "b.cgi", "C.CGI",
                                        "dangling.cgi", "dir.cgi", "pipe.cgi", odd}));
}

TEST_F(RuntimeTest, AFolderThatCannotBeReadListsNothing)
{
    WriteFile("a.txt", "");
    EXPECT_TRUE(rt::ListMatching(".", "*.cgi").empty());
    // A missing folder gives the same empty list as one without a match; no exception is thrown.
    EXPECT_TRUE(rt::ListMatching("no-such-folder", "*.cgi").empty());
    fs::create_directory("sub");
    WriteFile("sub/-dash.cgi", "");
    // The names come back without the folder in front, so a caller who wants to open one must add
    // "sub/" itself.
    EXPECT_EQ(rt::ListMatching("sub", "*.cgi"), std::vector<std::string>{"-dash.cgi"});
}

// ---- how a message shows names and causes ----

struct VisibleCase {
    const char *name;
    std::string bytes;
    std::string shown;
};

class VisibleName : public ::testing::TestWithParam<VisibleCase> {};

TEST_P(VisibleName, ShowsEveryNameSoThatNoTwoLookAlike)
{
    EXPECT_EQ(rt::Visible(GetParam().bytes), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VisibleName,
    ::testing::Values(VisibleCase{"Plain", "a b.cgi", "a b.cgi"},
                      VisibleCase{"Cyrillic", "сценарий.cgi", "сценарий.cgi"},
                      VisibleCase{"Newline", "a\nb.cgi", "a\\nb.cgi"},
                      VisibleCase{"TabAndCr", "a\t\r.cgi", "a\\t\\r.cgi"},
                      VisibleCase{"OtherControls", std::string("\x01\x1b\x7f", 3),
                                  "\\x01\\x1B\\x7F"},
                      VisibleCase{"C1Control", "\xc2\x85.cgi", "\\x85.cgi"},
                      VisibleCase{"Latin1E9", "caf\xe9.cgi", "caf\\xE9.cgi"},
                      VisibleCase{"Latin1E8", "caf\xe8.cgi", "caf\\xE8.cgi"},
                      VisibleCase{"Utf8E9", "caf\xc3\xa9.cgi", "caf\xc3\xa9.cgi"},
                      VisibleCase{"RightToLeftOverride",
                                  "\xe2\x80\xae"
                                  "igc.txt",
                                  "\\u202Eigc.txt"},
                      VisibleCase{"Isolates", "\xe2\x81\xa6\xe2\x81\xa9", "\\u2066\\u2069"},
                      VisibleCase{"BackslashItself", "a\\nb.cgi", "a\\\\nb.cgi"},
                      VisibleCase{"Overlong", "\xc0\xaf", "\\xC0\\xAF"},
                      VisibleCase{"Surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
                      VisibleCase{"Truncated", "a\xe2\x80", "a\\xE2\\x80"},
                      VisibleCase{"Emoji", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"}),
    testsupport::CaseName());

TEST(Cause, SaysTheCommonCausesPlainly)
{
    EXPECT_EQ(rt::Cause(ENOSPC), "на диске не осталось места");
    EXPECT_EQ(rt::Cause(EACCES), "доступ запрещён");
    EXPECT_EQ(rt::Cause(EEXIST), "файл или каталог с таким именем уже есть");
    EXPECT_EQ(rt::Cause(E2BIG),
              "слишком много данных для одной операции (например, расширенных "
              "атрибутов больше, чем вмещает файловая система)");
    EXPECT_EQ(rt::Cause(ENOTCONN), "соединение не установлено (сетевой диск отключён?)");
}

// In UTF-8 the Russian letters begin with the byte D0 or D1, so finding either is taken as a sign
// of Russian text. It is a plain byte search and does not check that the text is valid.
bool HasCyrillic(const std::string &text)
{
    return text.find('\xD0') != std::string::npos || text.find('\xD1') != std::string::npos;
}

// The window speaks Russian: no error, however rare, reaches the user in the system's English.
// One without words of its own is named by its symbol and number, which a search finds.
TEST(Cause, NeverFallsBackOnTheSystemsEnglish)
{
    // The numbers are those of Linux on common platforms, and they are part of the expected text.
    EXPECT_EQ(rt::Cause(ENOCSI), "ошибка системы ENOCSI (код 50)");
    EXPECT_EQ(rt::Cause(EHOSTDOWN), "ошибка системы EHOSTDOWN (код 112)");
    // A number without a symbol still gives a Russian sentence, with just the code in it.
    EXPECT_EQ(rt::Cause(100000), "ошибка системы (код 100000)");
    // Goes through 1 to 133, gaps in the numbering included, so an error without words of its own
    // must still come out in Russian.
    for (int err = 1; err < 134; ++err) {
        const std::string cause = rt::Cause(err);
        EXPECT_TRUE(HasCyrillic(cause)) << err << ": " << cause;
        // Looks for the system's text anywhere inside the cause, so adding it in brackets after
        // the Russian words would fail as well.
        EXPECT_EQ(cause.find(std::strerror(err)), std::string::npos) << err << ": " << cause;
    }
}

} // namespace
