// The directory search: which entries match, which the mask keeps, and their order.
#include "FindFile.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <vector>

using namespace testsupport;

namespace {

// Runs one whole search the way the cases below need it: FindFirst opens it, FindNext is repeated
// while the code stays 0, and FindClose ends it even when FindFirst found nothing. Names are
// collected in the order they are returned, so comparing the vectors checks order as well as
// content. Only FindFirst's code goes to *result; the code that ends the loop is dropped, so a
// search with matches reports 0.
std::vector<std::string> Search(const std::string &pattern, int attr, int *result = nullptr)
{
    std::vector<std::string> names;
    rt::TSearchRec rec;
    int r = rt::FindFirst(pattern, attr, rec);
    if (result)
        *result = r;
    while (r == 0) {
        names.push_back(rec.Name);
        r = rt::FindNext(rec);
    }
    rt::FindClose(rec);
    return names;
}

// The name becomes the suffix of the generated test's name, so it must be unique and made of
// letters, digits or underscores; the file name under test could not serve.
struct MaskCase {
    const char *name;
    const char *pattern;
    bool matches;
};

class WildcardMatch : public ::testing::TestWithParam<std::tuple<const char *, MaskCase>> {};

TEST_P(WildcardMatch, Decides)
{
    const auto &[name, c] = GetParam();
    EXPECT_EQ(rt::MatchesMask(name, c.pattern), c.matches) << name << " ~ " << c.pattern;
}

// ManyStarsNoMatch guards running time too: a matcher that retries every star recursively would
// try a huge number of ways to split the run of a's before giving up on the final b.
INSTANTIATE_TEST_SUITE_P(
    Cases, WildcardMatch,
    ::testing::Values(std::make_tuple("a.cgi", MaskCase{"Plain", "*.cgi", true}),
                      std::make_tuple("UPPER.CGI", MaskCase{"UpperCase", "*.cgi", true}),
                      std::make_tuple("mIx.CgI", MaskCase{"MixedCase", "*.cgi", true}),
                      std::make_tuple(".cgi", MaskCase{"OnlyExtension", "*.cgi", true}),
                      std::make_tuple("a.cgi.bak", MaskCase{"Backup", "*.cgi", false}),
                      std::make_tuple("acgi", MaskCase{"NoDot", "*.cgi", false}),
                      std::make_tuple("a.cg", MaskCase{"Short", "*.cgi", false}),
                      std::make_tuple("a.b.cgi", MaskCase{"TwoDots", "*.cgi", true}),
                      std::make_tuple("\xd0\xc9.cgi", MaskCase{"HighBytes", "*.cgi", true}),
                      std::make_tuple("ab.cgi", MaskCase{"Question", "a?.cgi", true}),
                      std::make_tuple("a.cgi", MaskCase{"QuestionNeedsAByte", "a?.cgi", false}),
                      std::make_tuple("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                                      MaskCase{"ManyStarsNoMatch", "*a*a*a*a*a*a*a*b", false})),
    [](const auto &info) { return std::string(std::get<1>(info.param).name); });

class FindFileTest : public ::testing::Test {
protected:
    TestFolder folder_;
};

TEST_F(FindFileTest, ListsEveryMatchInNameOrderIgnoringCase)
{
    // Plain byte order would put C.CGI before a.cgi. Names equal but for case fall back to bytes,
    // so A.cgi (65) precedes a.cgi (97).
    for (const char *n : {"b.cgi", "C.CGI", "a.cgi", "A.cgi", "x.txt", "a.cgi.bak", ".hidden.cgi"})
        WriteFile(n, "");
    std::filesystem::create_directory("dir.cgi");
    EXPECT_EQ(
        Search("*.cgi", rt::faAnyFile),
        (std::vector<std::string>{".hidden.cgi", "A.cgi", "a.cgi", "b.cgi", "C.CGI", "dir.cgi"}));
}

TEST_F(FindFileTest, MaskLeavesOutHiddenEntriesAndFoldersUnlessAsked)
{
    // Mode 0444 shows that a read-only file is returned without being asked for.
    WriteFile("plain.cgi", "", 0444);
    WriteFile(".hidden.cgi", "");
    std::filesystem::create_directory("dir.cgi");
    std::filesystem::create_directory("real");
    // A link to a folder counts as a folder: faArchive leaves it out, faDirectory brings it in.
    std::filesystem::create_directory_symlink("real", "link.cgi");
    EXPECT_EQ(Search("*.cgi", rt::faArchive), (std::vector<std::string>{"plain.cgi"}));
    EXPECT_EQ(Search("*.cgi", rt::faHidden),
              (std::vector<std::string>{".hidden.cgi", "plain.cgi"}));
    EXPECT_EQ(Search("*.cgi", rt::faDirectory),
              (std::vector<std::string>{"dir.cgi", "link.cgi", "plain.cgi"}));
}

TEST_F(FindFileTest, NothingFoundAndMissingFolderReportErrors)
{
    WriteFile("a.txt", "");
    int result = 0;
    EXPECT_TRUE(Search("*.cgi", rt::faAnyFile, &result).empty());
    EXPECT_EQ(result, ENOENT);
    // A missing folder gives the same code as a folder without matches, so callers can't tell them
    // apart.
    EXPECT_TRUE(Search("no-such-folder/*.cgi", rt::faAnyFile, &result).empty());
    EXPECT_EQ(result, ENOENT);
}

TEST_F(FindFileTest, SearchesAnotherFolderAndKeepsNameBytes)
{
    std::filesystem::create_directory("sub");
    const std::string odd = "\xff\xfe name\nwith newline.cgi";
    WriteFile("sub/" + odd, "");
    WriteFile("sub/-dash.cgi", "");
    // Names come back without the "sub/" prefix. The dash (0x2d) sorts before 0xff only if bytes
    // compare as unsigned.
    EXPECT_EQ(Search("sub/*.cgi", rt::faAnyFile), (std::vector<std::string>{"-dash.cgi", odd}));
}

TEST_F(FindFileTest, NextAfterTheLastEntryKeepsSayingNoMore)
{
    WriteFile("a.cgi", "");
    rt::TSearchRec rec;
    ASSERT_EQ(rt::FindFirst("*.cgi", rt::faAnyFile, rec), 0);
    EXPECT_EQ(rec.Name, "a.cgi");
    EXPECT_EQ(rt::FindNext(rec), ENOENT);
    // The second call checks that an exhausted record can be asked again before FindClose.
    EXPECT_EQ(rt::FindNext(rec), ENOENT);
    rt::FindClose(rec);
}

} // namespace
