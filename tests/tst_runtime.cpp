// The file side's own contracts: the script read, the working file, the directory search, and
// how names and causes read in a message.
#include "DirectorySearch.h"
#include "Files.h"
#include "InputFile.h"
#include "Messages.h"
#include "TempFolder.h"
#include "WorkingFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

class RuntimeTest : public ::testing::Test {
protected:
    TempFolder folder_;
};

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
    const std::string bytes = std::string("a\r\n\0\xff", 5) + std::string(10000, 'x');
    WriteFile("in", bytes, 0640);
    rt::InputFile in("in");
    EXPECT_EQ(in.Status().st_size, static_cast<off_t>(bytes.size()));
    EXPECT_EQ(in.Status().st_mode & 07777, 0640u);
    EXPECT_EQ(ReadAll(in, 7), bytes);
    EXPECT_EQ(in.Read(nullptr, 0), 0u);
    in.Close();
}

struct KindCase {
    const char *name;
    std::function<void()> make; // makes "x.cgi"
    int errorCode;
    std::string kind;
};

void PrintTo(const KindCase &c, std::ostream *os) { *os << c.name; }

class InputFileKind : public RuntimeTest, public ::testing::WithParamInterface<KindCase> {};

// Special files are refused by what they are, and the open never waits (a FIFO without a writer
// would block the window forever).
TEST_P(InputFileKind, OnlyARegularFileIsOpened)
{
    GetParam().make();
    try {
        rt::InputFile in("x.cgi");
        FAIL() << "opened";
    } catch (const rt::EInOutError &e) {
        EXPECT_EQ(e.ErrorCode(), GetParam().errorCode) << e.what();
        EXPECT_EQ(std::string(e.what()),
                  "Не удалось открыть «x.cgi» для чтения: это " + GetParam().kind
                      + ", а не обычный файл")
            << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, InputFileKind,
    ::testing::Values(
        KindCase{"Folder", [] { fs::create_directory("x.cgi"); }, EISDIR, "каталог"},
        KindCase{"Fifo", [] { ::mkfifo("x.cgi", 0644); }, EINVAL, "именованный канал (FIFO)"},
        KindCase{"Socket", [] { MakeSocket("x.cgi"); }, EINVAL, "сокет"},
        KindCase{"CharacterDevice",
                 [] { ASSERT_EQ(::mknod("x.cgi", S_IFCHR | 0644, makedev(1, 3)), 0); }, EINVAL,
                 "символьное устройство"},
        KindCase{"LinkToADevice", [] { fs::create_symlink("/dev/null", "x.cgi"); }, EINVAL,
                 "символьное устройство"}),
    [](const auto &info) { return std::string(info.param.name); });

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

TEST_F(RuntimeTest, WorkingFileIsNewPrivateAndGoesUnlessReplaced)
{
    {
        rt::WorkingFile work("w");
        EXPECT_EQ(ModeOf("w") & 07777, 0600u);
        work.Write("abc", 3);
    }
    EXPECT_FALSE(Exists("w"));
}

TEST_F(RuntimeTest, WorkingFileNeverOpensAnExistingEntryNorFollowsALink)
{
    const fs::path outside = folder_.Path() / "outside";
    WriteFile("outside", "precious");
    fs::create_symlink(outside, "link");
    fs::create_symlink(folder_.Path() / "nowhere", "dangling");
    for (const char *name : {"outside", "link", "dangling"}) {
        try {
            rt::WorkingFile work(name);
            ADD_FAILURE() << name << " was opened";
        } catch (const rt::EInOutError &e) {
            EXPECT_EQ(e.ErrorCode(), EEXIST) << name;
        }
        EXPECT_TRUE(Exists(name)) << name << " was removed by the failed create";
    }
    EXPECT_EQ(ReadFile("outside"), "precious");
    EXPECT_FALSE(Exists("nowhere"));
}

TEST_F(RuntimeTest, ReplaceRenamesOverTheTargetWithItsModeAndLeavesNoWorkingFile)
{
    WriteFile("t.cgi", "old", 0751);
    {
        rt::InputFile source("t.cgi");
        rt::WorkingFile work("w");
        work.Write("new", 3);
        work.Replace("t.cgi", source);
    }
    EXPECT_EQ(ReadFile("t.cgi"), "new");
    EXPECT_EQ(ModeOf("t.cgi") & 07777, 0751u);
    EXPECT_EQ(Entries(), std::vector<std::string>{"t.cgi"});
}

// ---- write access ----

// Root may write anything; a file or folder without a single write bit is still read-only to
// this program, for root too, because that is how its owner says "keep out".
TEST_F(RuntimeTest, NoWriteBitMeansReadOnlyEvenForRoot)
{
    WriteFile("ro.cgi", "", 0444);
    fs::create_directory("ro");
    fs::permissions("ro", fs::perms(0555));
    WriteFile("rw.cgi", "", 0200);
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
        EXPECT_NE(std::string(e.what()).find("каталог только для чтения"), std::string::npos);
    }
}

TEST_F(RuntimeTest, NamesSameFileSeesHardLinksNotTheFileALinkLeadsTo)
{
    WriteFile("a", "");
    fs::create_hard_link("a", "hard");
    fs::create_symlink("a", "soft");
    struct stat st {};
    ASSERT_EQ(::stat("a", &st), 0);
    EXPECT_TRUE(rt::NamesSameFile("hard", st));
    EXPECT_FALSE(rt::NamesSameFile("soft", st)); // the link itself is another entry
    EXPECT_FALSE(rt::NamesSameFile("none", st));
}

TEST(FolderOf, IsTheFolderPartOfAName)
{
    EXPECT_EQ(rt::FolderOf("a.cgi"), ".");
    EXPECT_EQ(rt::FolderOf("sub/a.cgi"), "sub");
    EXPECT_EQ(rt::FolderOf("/a.cgi"), "/");
}

// ---- the directory search ----

struct PatternCase {
    const char *name;
    const char *entry;
    const char *pattern;
    bool matches;
};

void PrintTo(const PatternCase &c, std::ostream *os) { *os << c.name; }
class Pattern : public ::testing::TestWithParam<PatternCase> {};

TEST_P(Pattern, Decides)
{
    const PatternCase &c = GetParam();
    EXPECT_EQ(rt::MatchesPattern(c.entry, c.pattern), c.matches) << c.entry << " ~ " << c.pattern;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Pattern,
    ::testing::Values(PatternCase{"Plain", "a.cgi", "*.cgi", true},
                      PatternCase{"UpperCase", "UPPER.CGI", "*.cgi", true},
                      PatternCase{"MixedCase", "mIx.CgI", "*.cgi", true},
                      PatternCase{"OnlyExtension", ".cgi", "*.cgi", true},
                      PatternCase{"Backup", "a.cgi.bak", "*.cgi", false},
                      PatternCase{"NoDot", "acgi", "*.cgi", false},
                      PatternCase{"Short", "a.cg", "*.cgi", false},
                      PatternCase{"TwoDots", "a.b.cgi", "*.cgi", true},
                      PatternCase{"HighBytes", "\xd0\xc9.cgi", "*.cgi", true},
                      PatternCase{"HighBytesAreNotLetters", "\xd0.cgi", "\xf0.cgi", false},
                      PatternCase{"Question", "ab.cgi", "a?.cgi", true},
                      PatternCase{"QuestionNeedsAByte", "a.cgi", "a?.cgi", false},
                      PatternCase{"ManyStarsNoMatch", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                                  "*a*a*a*a*a*a*a*b", false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RuntimeTest, ListsEveryKindOfMatchInNameOrderIgnoringCase)
{
    for (const char *n : {"b.cgi", "C.CGI", "a.cgi", "A.cgi", "x.txt", "a.cgi.bak", ".hidden.cgi"})
        WriteFile(n, "");
    const std::string odd = "\xff\xfe name\nwith newline.cgi";
    WriteFile(odd, "");
    fs::create_directory("dir.cgi");
    fs::create_symlink("nowhere", "dangling.cgi");
    ::mkfifo("pipe.cgi", 0644);
    EXPECT_EQ(rt::ListMatching(".", "*.cgi"),
              (std::vector<std::string>{".hidden.cgi", "A.cgi", "a.cgi", "b.cgi", "C.CGI",
                                        "dangling.cgi", "dir.cgi", "pipe.cgi", odd}));
}

TEST_F(RuntimeTest, AFolderThatCannotBeReadListsNothing)
{
    WriteFile("a.txt", "");
    EXPECT_TRUE(rt::ListMatching(".", "*.cgi").empty());
    EXPECT_TRUE(rt::ListMatching("no-such-folder", "*.cgi").empty());
    fs::create_directory("sub");
    WriteFile("sub/-dash.cgi", "");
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
    [](const auto &info) { return std::string(info.param.name); });

TEST(Cause, OwnWordsOrTheSystemsTextWithTheErrorsName)
{
    EXPECT_EQ(rt::Cause(ENOSPC), "на диске не осталось места");
    EXPECT_EQ(rt::Cause(EACCES), "доступ запрещён");
    EXPECT_EQ(rt::Cause(EHOSTDOWN), "Host is down (EHOSTDOWN)");
    for (const int err : {EACCES, EPERM,  EROFS,  ENOSPC,     EDQUOT,       EIO,   ENOENT,  ENOTDIR,
                          EISDIR, ELOOP,  EMFILE, ENFILE,     ENAMETOOLONG, EBUSY, ETXTBSY, EFBIG,
                          EXDEV,  EINVAL, ENOSYS, EOPNOTSUPP, ENXIO,        EAGAIN})
        EXPECT_EQ(rt::Cause(err).find(strerrorname_np(err)), std::string::npos)
            << strerrorname_np(err) << " has no words of its own: " << rt::Cause(err);
}

} // namespace
