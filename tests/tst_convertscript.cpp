// In-place replacement on real folders: what a success leaves, and what each refusal and real
// failure leaves (the script as it was, no working file of the call, an error that names the
// file and the cause).
#include "AlreadyConverted.h"
#include "CaseName.h"
#include "ConvertScript.h"
#include "Files.h"
#include "InOutError.h"
#include "InputFile.h"
#include "NeedsRoot.h"
#include "Privileges.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ios>
#include <string>
#include <utility>
#include <vector>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const std::string kCrlfText = "#!/bin/sh\r\necho ok\r\n";
const std::string kLfText = "#!/bin/sh\necho ok\n";

class ConvertScriptTest : public ::testing::Test {
protected:
    TempFolder folder_;
};

TEST_F(ConvertScriptTest, ReplacesTheTextAndKeepsThePermissions)
{
    WriteFile("run.cgi", kCrlfText, 0750);
    conv::ConvertScript("run.cgi");
    EXPECT_EQ(ReadFile("run.cgi"), kLfText);
    EXPECT_EQ(ModeOf("run.cgi") & 07777, 0750u);
    EXPECT_EQ(Entries(), std::vector<std::string>{"run.cgi"});
}

// A script named by its path, in a folder on another file system than the current one: its
// working file is made beside it, where the rename can take it, and nothing is left in either.
TEST_F(ConvertScriptTest, AScriptInAnotherFolderIsConvertedThere)
{
    CGI_LF_NEEDS_ROOT("to make a folder in /dev/shm, whatever its mode in a fresh root");
    std::string other = "/dev/shm/cgi-lf-path.XXXXXX";
    ASSERT_NE(::mkdtemp(other.data()), nullptr) << std::strerror(errno);
    struct stat here {};
    struct stat there {};
    ASSERT_EQ(::stat(".", &here), 0);
    ASSERT_EQ(::stat(other.c_str(), &there), 0);
    ASSERT_NE(here.st_dev, there.st_dev) << "the two folders are on one file system";
    const std::string script = other + "/run.cgi";
    WriteFile(script, kCrlfText, 0755);
    EXPECT_NO_THROW(EXPECT_TRUE(conv::ConvertScript(script)));
    EXPECT_EQ(ReadFile(script), kLfText);
    EXPECT_EQ(Entries(other), std::vector<std::string>{"run.cgi"});
    EXPECT_EQ(Entries(), std::vector<std::string>{});
    (void)fs::remove_all(other);
}

TEST_F(ConvertScriptTest, NeverCarriesSetuidOrSetgid)
{
    for (const mode_t mode : {06755, 04755, 02755, 02750}) {
        WriteFile("s.cgi", kCrlfText, mode);
        conv::ConvertScript("s.cgi");
        EXPECT_EQ(ModeOf("s.cgi") & 07777, mode & 0777) << std::oct << mode;
    }
}

// Run as root (as in CI), the owner must be carried over, not left as root's.
TEST_F(ConvertScriptTest, KeepsTheOwnerAndGroup)
{
    WriteFile("o.cgi", kCrlfText, 0755);
    if (::geteuid() != 0) {
        // An ordinary user can only keep what the file had: their own.
        conv::ConvertScript("o.cgi");
        EXPECT_EQ(fs::status("o.cgi").type(), fs::file_type::regular);
        return;
    }
    ASSERT_EQ(::chown("o.cgi", 4321, 8765), 0);
    conv::ConvertScript("o.cgi");
    struct stat st {};
    ASSERT_EQ(::stat("o.cgi", &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 8765u);
    EXPECT_EQ(ReadFile("o.cgi"), kLfText);
}

// Every attribute, of the user's and of root's trusted namespace, an empty value and a large
// one among them: not only the first that the file lists.
TEST_F(ConvertScriptTest, KeepsEveryExtendedAttribute)
{
    CGI_LF_NEEDS_ROOT("to set a trusted.* attribute");
    WriteFile("x.cgi", kCrlfText, 0755);
    const std::vector<std::pair<std::string, std::string>> attributes
        = {{"user.origin", "windows"},
           {"user.empty", ""},
           {"trusted.by-root", "kept"},
           {"user.large", std::string(3000, 'v')}};
    for (const auto &[name, value] : attributes)
        if (::setxattr("x.cgi", name.c_str(), value.data(), value.size(), 0) != 0)
            GTEST_FAIL() << "this folder's file system takes no attribute " << name << ": "
                         << std::strerror(errno);
    conv::ConvertScript("x.cgi");
    EXPECT_EQ(ReadFile("x.cgi"), kLfText);
    for (const auto &[name, value] : attributes) {
        std::string got(4096, '\0');
        const ssize_t n = ::getxattr("x.cgi", name.c_str(), got.data(), got.size());
        ASSERT_GE(n, 0) << name << ": " << std::strerror(errno);
        got.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(got, value) << name;
    }
}

// A web server given access by an ACL entry keeps it, and the mask stays the ACL's own rather
// than becoming the group's bits.
TEST_F(ConvertScriptTest, KeepsTheAccessAcl)
{
    WriteFile("acl.cgi", kCrlfText, 0750);
    const char *wanted = "user::rwx\nuser:nobody:r-x\ngroup::r--\nmask::r-x\nother::---\n";
    acl_t acl = acl_from_text(wanted);
    ASSERT_NE(acl, nullptr);
    const int set = acl_set_file("acl.cgi", ACL_TYPE_ACCESS, acl);
    acl_free(acl);
    if (set != 0)
        GTEST_FAIL() << "this folder's file system takes no ACL: " << std::strerror(errno);
    conv::ConvertScript("acl.cgi");
    EXPECT_EQ(ReadFile("acl.cgi"), kLfText);
    acl_t got = acl_get_file("acl.cgi", ACL_TYPE_ACCESS);
    ASSERT_NE(got, nullptr);
    char *text = acl_to_any_text(got, nullptr, '\n', 0);
    EXPECT_EQ(std::string(text) + "\n", wanted);
    acl_free(text);
    acl_free(got);
}

// A script with no ACL gets none: the working file, made in a folder with a default ACL, is
// given that folder's entries, which must not reach the converted script (a user the script's
// owner never let in could then write it).
TEST_F(ConvertScriptTest, GivesAScriptWithNoAclNoneOfTheFoldersDefault)
{
    WriteFile("plain.cgi", kCrlfText, 0750);
    acl_t folderDefault
        = acl_from_text("user::rwx,user:nobody:rwx,group::r-x,mask::rwx,other::r-x");
    ASSERT_NE(folderDefault, nullptr);
    const int set = acl_set_file(".", ACL_TYPE_DEFAULT, folderDefault);
    acl_free(folderDefault);
    if (set != 0)
        GTEST_FAIL() << "this folder's file system takes no ACL: " << std::strerror(errno);
    conv::ConvertScript("plain.cgi");
    EXPECT_EQ(ReadFile("plain.cgi"), kLfText);
    EXPECT_EQ(ModeOf("plain.cgi") & 07777, 0750u);
    acl_t got = acl_get_file("plain.cgi", ACL_TYPE_ACCESS);
    ASSERT_NE(got, nullptr);
    char *text = acl_to_any_text(got, nullptr, '\n', 0);
    EXPECT_EQ(std::string(text) + "\n", "user::rwx\ngroup::r-x\nother::---\n");
    acl_free(text);
    acl_free(got);
}

// What a killed conversion or a power cut leaves: hidden files of this program's pattern. They
// go; a look-alike of another length or alphabet, a link, and the script itself stay.
TEST_F(ConvertScriptTest, RemovesLeftoverWorkingFilesAndNothingElse)
{
    for (const char *name : {".my-temp.cgi.AbCd0123", ".my-temp.cgi.zzzzzzzz"})
        WriteFile(name, "stale");
    for (const char *name : {".my-temp.cgi.AbCd012", ".my-temp.cgi.AbCd01234",
                             ".my-temp.cgi.AbCd-123", "my-temp.cgi.AbCd0123", "my-temp.cgi"})
        WriteFile(name, "kept");
    fs::create_symlink("b.cgi", ".my-temp.cgi.LinkLink");
    WriteFile("b.cgi", kCrlfText);
    WriteFile(".my-temp.cgi.Script00", kCrlfText);
    conv::ConvertScript(".my-temp.cgi.Script00");
    EXPECT_EQ(ReadFile(".my-temp.cgi.Script00"), kLfText);
    EXPECT_EQ(ReadFile("b.cgi"), kCrlfText);
    EXPECT_EQ(Entries(),
              (std::vector<std::string>{".my-temp.cgi.AbCd-123", ".my-temp.cgi.AbCd012",
                                        ".my-temp.cgi.AbCd01234", ".my-temp.cgi.LinkLink",
                                        ".my-temp.cgi.Script00", "b.cgi", "my-temp.cgi",
                                        "my-temp.cgi.AbCd0123"}));
}

// "my-temp.cgi" is a script like any other: converted, and never removed or taken by the
// conversion of another script, not even as another name of that script.
TEST_F(ConvertScriptTest, MyTempCgiIsAScriptLikeAnyOther)
{
    WriteFile("my-temp.cgi", kCrlfText, 0755);
    conv::ConvertScript("my-temp.cgi");
    EXPECT_EQ(ReadFile("my-temp.cgi"), kLfText);
    EXPECT_EQ(ModeOf("my-temp.cgi") & 07777, 0755u);
    WriteFile("my-temp.cgi", "precious\r\n");
    WriteFile("a.cgi", kCrlfText);
    fs::create_hard_link("a.cgi", "MY-TEMP.CGI");
    conv::ConvertScript("a.cgi");
    EXPECT_EQ(ReadFile("a.cgi"), kLfText);
    EXPECT_EQ(ReadFile("my-temp.cgi"), "precious\r\n");
    EXPECT_EQ(ReadFile("MY-TEMP.CGI"), kCrlfText);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"MY-TEMP.CGI", "a.cgi", "my-temp.cgi"}));
}

TEST_F(ConvertScriptTest, AHardLinkedScriptIsConvertedAndTheOtherNameKeepsTheOldText)
{
    WriteFile("a.cgi", kCrlfText);
    fs::create_hard_link("a.cgi", "b.cgi");
    conv::ConvertScript("a.cgi");
    EXPECT_EQ(ReadFile("a.cgi"), kLfText);
    EXPECT_EQ(ReadFile("b.cgi"), kCrlfText);
}

TEST_F(ConvertScriptTest, LongNamesAndOddBytesAreKeptExactly)
{
    for (const std::string &name :
         {std::string(251, 'n') + ".cgi", std::string("\xff\xfe\n -x '\".cgi")}) {
        WriteFile(name, "a\r\n");
        conv::ConvertScript(name);
        EXPECT_EQ(ReadFile(name), "a\n");
    }
}

struct StillCase {
    const char *name;
    std::string text;
};

void PrintTo(const StillCase &c, std::ostream *os) { *os << c.name; }

class AlreadyConverted : public ConvertScriptTest,
                         public ::testing::WithParamInterface<StillCase> {};

// A script that the line rule leaves as it is is not rewritten: the same file, the same times,
// its other names still share it. The button still says done.
TEST_P(AlreadyConverted, IsLeftUntouched)
{
    WriteFile("a.cgi", GetParam().text, 0755);
    fs::create_hard_link("a.cgi", "other-name.cgi");
    struct stat before {};
    ASSERT_EQ(::stat("a.cgi", &before), 0);
    ::usleep(20000); // past the file system's clock tick, so that a rewrite would show
    bool rewritten = true;
    EXPECT_NO_THROW(rewritten = conv::ConvertScript("a.cgi"));
    EXPECT_FALSE(rewritten);
    struct stat after {};
    ASSERT_EQ(::stat("a.cgi", &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(ReadFile("a.cgi"), GetParam().text);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"a.cgi", "other-name.cgi"}));
}

INSTANTIATE_TEST_SUITE_P(Texts, AlreadyConverted,
                         ::testing::Values(StillCase{"LfLines", "#!/bin/sh\necho ok\n"},
                                           StillCase{"Empty", ""}, StillCase{"OneLf", "\n"},
                                           StillCase{"LongLine", std::string(3 << 20, 'x') + "\n"},
                                           StillCase{"NulBytes", std::string("a\0b\n", 4)},
                                           StillCase{"MarkBeforeOtherText", "\xEF\xBB\xBFok\n"},
                                           StillCase{"MarkOnTheSecondLine",
                                                     "#!/bin/sh\n\xEF\xBB\xBF#!\n"}),
                         testsupport::CaseName());

struct ChangeCase {
    const char *name;
    std::string text;
    std::string converted;
};

void PrintTo(const ChangeCase &c, std::ostream *os) { *os << c.name; }

class NotYetConverted : public ConvertScriptTest,
                        public ::testing::WithParamInterface<ChangeCase> {};

// One byte that the rule would change, anywhere, and the script is rewritten.
TEST_P(NotYetConverted, IsRewritten)
{
    WriteFile("a.cgi", GetParam().text, 0755);
    EXPECT_TRUE(conv::ConvertScript("a.cgi"));
    EXPECT_EQ(ReadFile("a.cgi"), GetParam().converted);
}

const std::string kMiB(1 << 20, 'x');

INSTANTIATE_TEST_SUITE_P(
    Texts, NotYetConverted,
    ::testing::Values(ChangeCase{"NoLfAtTheEnd", "a\nb", "a\nb\n"},
                      ChangeCase{"SubAtTheEnd", "a\n\x1A", "a\n"},
                      ChangeCase{"CrAfterTheFirstRead", kMiB + "\n\r\n", kMiB + "\n\n"},
                      ChangeCase{"CrAsTheLastByte", kMiB + "\r", kMiB + "\n"},
                      ChangeCase{"LoneCr", "a\rb\n", "a\nb\n"},
                      ChangeCase{"OnlyAMarkBeforeShebang", "\xEF\xBB\xBF#!/bin/sh\necho ok\n",
                                 "#!/bin/sh\necho ok\n"}),
    testsupport::CaseName());

// A script of several blocks: its progress starts at nothing, never goes back, and ends with
// all of it, always out of the script's own size.
TEST_F(ConvertScriptTest, ProgressRisesFromNothingToTheWholeScript)
{
    const std::string text = std::string(5 << 20, 'x') + "\r\n";
    WriteFile("big.cgi", text);
    std::vector<std::uint64_t> seen;
    conv::ConvertScript("big.cgi", [&](std::uint64_t done, std::uint64_t total) {
        EXPECT_EQ(total, text.size());
        seen.push_back(done);
        return true;
    });
    EXPECT_EQ(ReadFile("big.cgi"), std::string(5 << 20, 'x') + "\n");
    ASSERT_GE(seen.size(), 6u);
    EXPECT_EQ(seen.front(), 0u);
    EXPECT_EQ(seen.back(), text.size());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_LT(seen[1], text.size());
}

class Cancelled : public ConvertScriptTest, public ::testing::WithParamInterface<int> {};

// Stopped at its first call, in the middle, or with all of the text copied: the script keeps
// its text and its file, no working file is left, and the error says so.
TEST_P(Cancelled, LeavesTheScriptAsItWas)
{
    const std::string text = std::string(3 << 20, 'y') + "\r\n";
    WriteFile("big.cgi", text, 0755);
    struct stat before {};
    ASSERT_EQ(::stat("big.cgi", &before), 0);
    int calls = 0;
    bool stopped = false;
    try {
        conv::ConvertScript("big.cgi", [&](std::uint64_t done, std::uint64_t total) {
            const bool stop = GetParam() < 0 ? done == total : calls == GetParam();
            ++calls;
            stopped = stopped || stop;
            return !stop;
        });
        ADD_FAILURE() << "a cancelled conversion returned normally";
    } catch (const rt::EInOutError &e) {
        EXPECT_EQ(e.ErrorCode(), ECANCELED);
        EXPECT_STREQ(e.what(), "Преобразование отменено. Файл «big.cgi» не изменён.");
    }
    EXPECT_TRUE(stopped);
    EXPECT_EQ(ReadFile("big.cgi"), text);
    struct stat after {};
    ASSERT_EQ(::stat("big.cgi", &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(Entries(), std::vector<std::string>{"big.cgi"});
}

// A long script that is already right is only looked at: its look shows progress too, and
// stops on a cancel the same way.
TEST_F(ConvertScriptTest, TheLookOfALongConvertedScriptShowsProgressAndStops)
{
    const std::string text = std::string(5 << 20, 'z') + "\n";
    WriteFile("lf.cgi", text);
    std::vector<std::uint64_t> seen;
    try {
        conv::ConvertScript("lf.cgi", [&](std::uint64_t done, std::uint64_t total) {
            EXPECT_EQ(total, text.size());
            seen.push_back(done);
            return seen.size() < 4;
        });
        ADD_FAILURE() << "a cancelled look returned normally";
    } catch (const rt::EInOutError &e) {
        EXPECT_EQ(e.ErrorCode(), ECANCELED);
        EXPECT_STREQ(e.what(), "Преобразование отменено. Файл «lf.cgi» не изменён.");
    }
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen.front(), 0u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GT(seen.back(), 0u);
    EXPECT_EQ(ReadFile("lf.cgi"), text);
    EXPECT_EQ(Entries(), std::vector<std::string>{"lf.cgi"});
}

INSTANTIATE_TEST_SUITE_P(At, Cancelled, ::testing::Values(0, 2, -1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return info.param == 0 ? std::string("TheStart")
                                 : info.param < 0   ? std::string("TheEnd")
                                                    : std::string("TheMiddle");
                         });

// The look itself, on every path the processor has, with one CR or SUB at each edge of its
// stripes, its reads and its tail.
TEST_F(ConvertScriptTest, TheLookFindsACrOrSubAnywhere)
{
    const std::size_t size = (std::size_t{1} << 20) + 300;
    std::string text(size - 1, 'x');
    text += '\n';
    for (const conv::CopyPath &path : conv::CopyPaths()) {
        if (!path.supported())
            continue;
        SCOPED_TRACE(path.name);
        WriteFile("a.cgi", text);
        {
            rt::InputFile in("a.cgi");
            EXPECT_TRUE(conv::IsAlreadyConverted(in, path));
        }
        for (const std::size_t at :
             {std::size_t{0}, std::size_t{1}, std::size_t{31}, std::size_t{32}, std::size_t{63},
              std::size_t{64}, std::size_t{127}, std::size_t{128}, std::size_t{129},
              std::size_t{255}, std::size_t{256}, (std::size_t{64} << 10) - 1,
              std::size_t{64} << 10, (std::size_t{576} << 10) + 5, size - 130, size - 2}) {
            for (const char byte : {'\r', '\x1A'}) {
                std::string changed = text;
                changed[at] = byte;
                WriteFile("a.cgi", changed);
                rt::InputFile in("a.cgi");
                EXPECT_FALSE(conv::IsAlreadyConverted(in, path))
                    << "byte " << int(byte) << " at " << at;
            }
        }
    }
}

// The refusals come first: a read-only script is refused though nothing would change.
TEST_F(ConvertScriptTest, AReadOnlyConvertedScriptIsStillRefused)
{
    WriteFile("ro.cgi", kLfText, 0444);
    EXPECT_THROW(conv::ConvertScript("ro.cgi"), rt::EInOutError);
}

// An ordinary user who converts another user's script would become its owner, and a web server
// that runs it through its owner or group could lose it: refused, the script as it was. Tried
// for real, with the privileges dropped in a child.
TEST_F(ConvertScriptTest, AnotherUsersScriptIsRefusedToAnOrdinaryUser)
{
    CGI_LF_NEEDS_ROOT("to make a script of another user's");
    WriteFile("theirs.cgi", kCrlfText, 0666);
    ASSERT_EQ(::chown("theirs.cgi", 4321, 8765), 0);
    ASSERT_EQ(::chmod(".", 0777), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!testsupport::BecomeUser(testsupport::kNobody, testsupport::kNogroup))
            ::_exit(3);
        try {
            conv::ConvertScript("theirs.cgi");
        } catch (const rt::EInOutError &e) {
            const std::string what = e.what();
            ::_exit(e.ErrorCode() == EPERM
                            && what.find("Не удалось сохранить владельца и группу «theirs.cgi»")
                                == 0
                            && what.find("администратор (root)") != std::string::npos
                        ? 0
                        : 4);
        }
        ::_exit(5); // converted
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: could not drop privileges, 4: another error, "
                                         "5: converted";
    struct stat st {};
    ASSERT_EQ(::stat("theirs.cgi", &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 8765u);
    EXPECT_EQ(ReadFile("theirs.cgi"), kCrlfText);
    EXPECT_EQ(Entries(), std::vector<std::string>{"theirs.cgi"});
}

// A refusal or failure on a real folder: the setup makes the condition, the script and every
// other file must survive it.
struct FailureCase {
    const char *name;
    std::string script; // the name handed to the conversion
    std::function<void()> setup; // run in the test folder
    int errorCode;
    std::string message; // the error's whole text
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class ConvertScriptFailure : public ::testing::TestWithParam<FailureCase> {
protected:
    TempFolder folder_;
};

// Every entry's kind, mode and bytes, to compare a folder before and after.
std::vector<std::string> Snapshot()
{
    std::vector<std::string> all;
    for (const std::string &name : Entries()) {
        const fs::file_status st = fs::symlink_status(name);
        std::string entry = name + " " + std::to_string(static_cast<int>(st.type())) + " "
            + std::to_string(ModeOf(name));
        if (st.type() == fs::file_type::regular)
            entry += " " + Printable(ReadFile(name));
        all.push_back(entry);
    }
    return all;
}

TEST_P(ConvertScriptFailure, TouchesNothingAndSaysWhy)
{
    const FailureCase &c = GetParam();
    c.setup();
    const auto before = Snapshot();
    try {
        conv::ConvertScript(c.script);
        ADD_FAILURE() << "the conversion succeeded";
    } catch (const rt::EInOutError &e) {
        EXPECT_EQ(e.ErrorCode(), c.errorCode) << e.what();
        EXPECT_EQ(std::string(e.what()), c.message);
    }
    fs::permissions(".", fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(Snapshot(), before);
}

std::string NotChanged(const std::string &shown) { return " Файл «" + shown + "» не изменён."; }

INSTANTIATE_TEST_SUITE_P(
    RealConditions, ConvertScriptFailure,
    ::testing::Values(
        FailureCase{"MissingScript", "gone.cgi", [] {}, ENOENT,
                    "Не удалось открыть «gone.cgi» для чтения: нет такого файла или каталога."
                        + NotChanged("gone.cgi")},
        // One kind for all: each kind's refusal is InputFile's, tested with it.
        FailureCase{"Folder", "d.cgi", [] { fs::create_directory("d.cgi"); }, EISDIR,
                    "Не удалось открыть «d.cgi» для чтения: это каталог, а не обычный файл."
                        + NotChanged("d.cgi")},
        FailureCase{"ReadOnlyScript", "ro.cgi", [] { WriteFile("ro.cgi", kCrlfText, 0444); },
                    EACCES,
                    "Не удалось заменить «ro.cgi»: доступ запрещён (файл только для чтения)."
                        + NotChanged("ro.cgi")},
        // The leftover stays: nothing is removed in a folder that the user keeps read-only.
        FailureCase{"ReadOnlyFolderKeepsTheLeftover", "a.cgi",
                    [] {
                        WriteFile("a.cgi", kCrlfText);
                        WriteFile(".my-temp.cgi.AbCd0123", "leftover");
                        fs::permissions(".", fs::perms(0555));
                    },
                    EACCES,
                    "Не удалось создать рабочий файл в каталоге «.»: доступ запрещён (каталог "
                    "только для чтения)."
                        + NotChanged("a.cgi")},
        // A user's link to a file in a folder that user cannot enter: converted by root, it
        // would become a readable copy of that file.
        FailureCase{"SymbolicLink", "link.cgi",
                    [] {
                        fs::create_directory("private");
                        WriteFile("private/secret.txt", kCrlfText, 0600);
                        fs::permissions("private", fs::perms(0700));
                        fs::create_symlink("private/secret.txt", "link.cgi");
                    },
                    ELOOP,
                    "Не удалось открыть «link.cgi» для чтения: это символическая ссылка на "
                    "«private/secret.txt»; ссылка и файл, на который она указывает, оставлены "
                    "как есть. Чтобы преобразовать сам файл, запустите программу в его каталоге."
                        + NotChanged("link.cgi")},
        FailureCase{"SubBeforeTheEnd", "prog.cgi",
                    [] {
                        WriteFile("prog.cgi",
                                  std::string("\x7f"
                                              "ELF\x02\x01\x01\0\x1A\r\n",
                                              11),
                                  0755);
                    },
                    EINVAL,
                    "Нельзя преобразовать «prog.cgi»: в нём есть байт конца текста (0x1A) по "
                    "смещению 8, а за ним ещё данные, так что это не текстовый сценарий "
                    "(возможно, скомпилированная программа)."
                        + NotChanged("prog.cgi")},
        FailureCase{"NameShownWithEscapes", "a\nb\xe9.cgi", [] {}, ENOENT,
                    "Не удалось открыть «a\\nb\\xE9.cgi» для чтения: нет такого файла или "
                    "каталога."
                        + NotChanged("a\\nb\\xE9.cgi")}),
    testsupport::CaseName());

} // namespace
