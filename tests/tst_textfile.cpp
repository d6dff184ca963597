// The text-file variable: its I/O checking, its messages, and what it refuses to open.
#include "TestFolder.h"
#include "TextFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

using namespace testsupport;

namespace {

class TextFileTest : public ::testing::Test {
protected:
    // googletest builds a new fixture object for each test, so this member is made anew every
    // time. The tests use relative names and plain mkdir and mkfifo calls, which fail if the name
    // is already taken.
    TestFolder folder_;
};

// Hands the exception back by value so a test can check both its code and its text. Other
// exception types pass through. If nothing is thrown, the failure is recorded without stopping the
// test, and the returned code 0 matches no errno expected here.
template <class F>
rt::EInOutError Raised(F &&f)
{
    try {
        f();
    } catch (const rt::EInOutError &e) {
        return e;
    }
    ADD_FAILURE() << "no EInOutError raised";
    return rt::EInOutError(0, "");
}

TEST_F(TextFileTest, OpeningAMissingFileNamesTheFileAndTheCause)
{
    rt::TextFile f;
    f.AssignFile("a.cgi");
    const auto e = Raised([&] { f.Reset(); });
    EXPECT_EQ(e.ErrorCode(), ENOENT);
    EXPECT_STREQ(e.what(), "Cannot open 'a.cgi' for reading: No such file or directory");
    EXPECT_FALSE(f.IsOpen());
}

TEST_F(TextFileTest, OnlyRegularFilesAreOpenedForReading)
{
    ASSERT_EQ(::mkdir("d.cgi", 0755), 0);
    ASSERT_EQ(::mkfifo("p.cgi", 0644), 0);
    rt::TextFile f;
    f.AssignFile("d.cgi");
    auto e = Raised([&] { f.Reset(); });
    EXPECT_EQ(e.ErrorCode(), EISDIR);
    EXPECT_STREQ(e.what(), "Cannot open 'd.cgi' for reading: it is a folder, not a regular file");
    // A FIFO with no writer would block a plain open forever.
    f.AssignFile("p.cgi");
    e = Raised([&] { f.Reset(); });
    EXPECT_EQ(e.ErrorCode(), EINVAL);
    EXPECT_NE(std::string(e.what()).find("FIFO"), std::string::npos) << e.what();
    EXPECT_FALSE(f.IsOpen());
}

TEST_F(TextFileTest, RewriteCreatesAFreshPrivateFileAndNeverFollowsALink)
{
    WriteFile("outside", "keep");
    std::filesystem::create_symlink("outside", "w");
    rt::TextFile f;
    f.AssignFile("w");
    // The name is taken by the link itself, so creation must fail even though the link's target
    // could be written.
    const auto e = Raised([&] { f.Rewrite(); });
    EXPECT_EQ(e.ErrorCode(), EEXIST);
    EXPECT_EQ(ReadFile("outside"), "keep");

    f.AssignFile("new");
    f.Rewrite();
    EXPECT_EQ(ModeOf("new") & 07777, 0600u);
    f.CloseFile();
}

TEST_F(TextFileTest, WritesOfAnySizeArriveInOrder)
{
    std::string expected;
    {
        rt::TextFile f(5);
        f.AssignFile("out");
        f.Rewrite();
        // Pieces run from 0 to 14 bytes, on both sides of the 5 given to the constructor.
        for (const char *piece : {"ab", "cdefghijklmnop", "", "q", "rstu", "vwxyz0123"}) {
            f.Write(piece);
            expected += piece;
        }
        f.CloseFile();
    }
    EXPECT_EQ(ReadFile("out"), expected);
}

TEST_F(TextFileTest, ReadingPeeksAndConsumesAcrossBlocks)
{
    WriteFile("in", "0123456789");
    rt::TextFile f(4);
    f.AssignFile("in");
    f.Reset();
    std::string seen;
    // An empty view means the end of the file. Taking at most 3 bytes when 4 are on view leaves
    // one over, which the next Peek must still show; min keeps the last, shorter step within the
    // view.
    for (auto b = f.Peek(); !b.empty(); b = f.Peek()) {
        seen += b.substr(0, 3);
        f.Consume(std::min<std::size_t>(3, b.size()));
    }
    EXPECT_EQ(seen, "0123456789");
    EXPECT_EQ(f.Position(), 10u);
}

TEST_F(TextFileTest, NamesAreNeverShortened)
{
    // 255 bytes, the longest a name may be here; the old 259-byte cut of a path could name
    // another file.
    const std::string name = std::string(251, 'n') + ".cgi";
    std::filesystem::create_directory("sub");
    WriteFile("sub/" + name, "x");
    rt::TextFile f;
    f.AssignFile("sub/" + name);
    f.Reset();
    EXPECT_EQ(f.Peek(), "x");
    // Must come before Rename and Erase, which raise EBUSY on an open file.
    f.CloseFile();
    f.Rename("sub/renamed");
    EXPECT_EQ(ReadFile("sub/renamed"), "x");
    // No new AssignFile is needed: the variable follows its file to the new name.
    f.Erase();
    EXPECT_FALSE(Exists("sub/renamed"));
}

TEST_F(TextFileTest, AnOpenFileIsNeitherRenamedNorErased)
{
    WriteFile("in", "x");
    rt::TextFile f;
    f.AssignFile("in");
    f.Reset();
    EXPECT_EQ(Raised([&] { f.Rename("other"); }).ErrorCode(), EBUSY);
    EXPECT_EQ(Raised([&] { f.Erase(); }).ErrorCode(), EBUSY);
    EXPECT_EQ(ReadFile("in"), "x");
}

TEST_F(TextFileTest, NoWriteBitMeansReadOnlyEvenForRoot)
{
    // Root passes the kernel's permission check whatever the mode, so the refusal has to come from
    // the mode bits.
    WriteFile("ro", "x", 0444);
    const auto e = Raised([] { rt::RequireWriteAccess("ro", "Cannot replace 'ro'"); });
    EXPECT_EQ(e.ErrorCode(), EACCES);
    EXPECT_STREQ(e.what(), "Cannot replace 'ro': Permission denied (it is read-only)");
    WriteFile("rw", "x", 0644);
    EXPECT_NO_THROW(rt::RequireWriteAccess("rw", "Cannot replace 'rw'"));
}

} // namespace
