// Whose script it is: a symbolic link root is asked to convert, and an ordinary user's
// conversion of a script that could not keep its owner or its group. Each is refused before
// anything is written, with the link, its target and the script as they were.
#include "CaseName.h"
#include "ConvertOnce.h"
#include "NeedsRoot.h"
#include "Privileges.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace runs;
using testsupport::Entries;
using testsupport::ReadFile;
using testsupport::WriteFile;

// The user the tests become.
constexpr uid_t kUser = testsupport::kNobody;
constexpr gid_t kUserGroup = testsupport::kNogroup;
// A group nobody is not in.
constexpr gid_t kOtherGroup = 4242;

struct stat StatOf(const fs::path &path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        Fail("lstat " + path.string());
    return st;
}

std::string LinkTarget(const fs::path &path)
{
    char target[4096] = {};
    if (::readlink(path.c_str(), target, sizeof target - 1) < 0)
        return "<not a link>";
    return target;
}

// A script named x.cgi that is a symbolic link, converted by root.
struct LinkCase {
    const char *name;
    bool
        toPrivateFolder; // a user's link into a folder that user cannot enter, else a script beside
};

void PrintTo(const LinkCase &c, std::ostream *out) { *out << c.name; }

class SymbolicLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(SymbolicLink, IsRefusedAndLeftAsItWas)
{
    CGI_LF_NEEDS_ROOT("to make a link and a folder of another user's and convert as root");
    const LinkCase &p = GetParam();
    const Scratch s;
    std::string target;
    fs::path targetPath;
    if (p.toPrivateFolder) {
        const fs::path privateFolder = s.Beside("private");
        fs::create_directory(privateFolder);
        targetPath = privateFolder / "secret.txt";
        WriteFile(targetPath.string(), "password=1234\r\n", 0600);
        ASSERT_EQ(::chmod(privateFolder.c_str(), 0700), 0);
        target = targetPath.string();
        // The folder the link was made in belongs to the user, as does the link.
        ASSERT_EQ(::chown(s.Folder().c_str(), kUser, kUserGroup), 0);
    } else {
        targetPath = s.In("real.cgi");
        WriteFile(targetPath.string(), "echo real\r\n", 0755);
        target = "real.cgi";
    }
    ASSERT_EQ(::symlink(target.c_str(), s.In("x.cgi").c_str()), 0);
    if (p.toPrivateFolder) {
        ASSERT_EQ(::lchown(s.In("x.cgi").c_str(), kUser, kUserGroup), 0);
    }
    const struct stat targetBefore = StatOf(targetPath);
    const std::vector<std::string> entriesBefore = Entries(s.Folder());

    Conversion run(s, "x.cgi");
    EXPECT_TRUE(run.Refused()) << run.How();
    const std::string message = run.Message();
    EXPECT_NE(message.find("x.cgi"), std::string::npos) << message;
    EXPECT_NE(message.find(target), std::string::npos)
        << "the message does not say where the link points: " << message;

    EXPECT_TRUE(S_ISLNK(StatOf(s.In("x.cgi")).st_mode)) << "the link was replaced";
    EXPECT_EQ(LinkTarget(s.In("x.cgi")), target);
    const struct stat targetAfter = StatOf(targetPath);
    EXPECT_EQ(targetAfter.st_ino, targetBefore.st_ino);
    EXPECT_EQ(targetAfter.st_mode, targetBefore.st_mode);
    EXPECT_EQ(ReadFile(targetPath.string()),
              p.toPrivateFolder ? "password=1234\r\n" : "echo real\r\n");
    EXPECT_EQ(Entries(s.Folder()), entriesBefore) << "a file was made or left in the folder";
}

INSTANTIATE_TEST_SUITE_P(Access, SymbolicLink,
                         ::testing::Values(LinkCase{"IntoAFolderTheUserCannotEnter", true},
                                           LinkCase{"ToAScriptBeside", false}),
                         testsupport::CaseName());

// An ordinary user converts a script in a folder that user can write.
struct OwnerCase {
    const char *name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool converts;
};

void PrintTo(const OwnerCase &c, std::ostream *out) { *out << c.name; }

class OrdinaryUser : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(OrdinaryUser, ConvertsOnlyWhatKeepsItsOwnerAndGroup)
{
    CGI_LF_NEEDS_ROOT("to give scripts to other users and convert as nobody");
    const OwnerCase &p = GetParam();
    const Scratch s;
    ASSERT_EQ(::chown(s.Folder().c_str(), kUser, kUserGroup), 0);
    ASSERT_EQ(::chmod(s.Folder().c_str(), 0755), 0);
    const Script script = MakeScript("site.cgi", 10000);
    Put(s, script, p.mode);
    ASSERT_EQ(::chown(s.In(script.name).c_str(), p.owner, p.group), 0);
    // chown drops the set-id bits; the mode is set again after it.
    ASSERT_EQ(::chmod(s.In(script.name).c_str(), p.mode), 0);

    Conversion run(s, script.name, Credentials{kUser, kUserGroup});
    run.Finish();
    const struct stat after = StatOf(s.In(script.name));
    EXPECT_EQ(after.st_uid, p.owner);
    EXPECT_EQ(after.st_gid, p.group);
    EXPECT_EQ(after.st_mode & 07777, p.mode);
    EXPECT_EQ(Entries(s.Folder()), std::vector<std::string>{"site.cgi"});
    if (p.converts) {
        EXPECT_TRUE(run.Succeeded()) << run.How();
        EXPECT_EQ(ReadFile(s.In(script.name).string()), script.newText);
    } else {
        EXPECT_TRUE(run.Refused()) << run.How();
        EXPECT_NE(run.Message().find("site.cgi"), std::string::npos) << run.How();
        EXPECT_EQ(ReadFile(s.In(script.name).string()), script.oldText);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Access, OrdinaryUser,
    ::testing::Values(
        // The user's own script in the user's own group: the usual case, and the proof that
        // the user can convert in that folder at all.
        OwnerCase{"OwnScript", kUser, kUserGroup, 0754, true},
        OwnerCase{"OwnedByRoot", 0, 0, 0666, false},
        OwnerCase{"OwnedByAnotherInTheUsersGroup", 1234, kUserGroup, 0664, false},
        OwnerCase{"OwnScriptInAGroupTheUserIsNotIn", kUser, kOtherGroup, 0754, false}),
    testsupport::CaseName());

// A script of the user's own with a security.* attribute that only root may set (root gave
// it): the user's conversion cannot carry it over, and the message names it.
TEST(OrdinaryUserAttributes, ASecurityAttributeThatCannotBeCarriedIsNamed)
{
    CGI_LF_NEEDS_ROOT("to set a security.* attribute and convert as nobody");
    const Scratch s;
    ASSERT_EQ(::chown(s.Folder().c_str(), kUser, kUserGroup), 0);
    const Script script = MakeScript("site.cgi", 10000);
    Put(s, script, 0754);
    const std::string path = s.In(script.name).string();
    ASSERT_EQ(::chown(path.c_str(), kUser, kUserGroup), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0754), 0);
    ASSERT_EQ(::setxattr(path.c_str(), "security.cgi-lf-test", "1", 1, 0), 0)
        << "this file system keeps no security.* attributes: " << std::strerror(errno);

    Conversion run(s, script.name, Credentials{kUser, kUserGroup});
    EXPECT_TRUE(run.Refused()) << run.How();
    EXPECT_NE(run.Message().find("security.cgi-lf-test"), std::string::npos)
        << "the message does not name the attribute: " << run.How();
    EXPECT_EQ(ReadFile(path), script.oldText);
    char value[8] = {};
    EXPECT_EQ(::getxattr(path.c_str(), "security.cgi-lf-test", value, sizeof value), 1);
    EXPECT_EQ(Entries(s.Folder()), std::vector<std::string>{"site.cgi"});
}

} // namespace
