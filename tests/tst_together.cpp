// Other programs in the folder during a conversion: a second conversion at once, and another
// program that puts its own file at the working file's name. Whatever they do, each script
// ends with its own old text or its own new one, and a run that reports success left its own.
#include "CaseName.h"
#include "ConvertOnce.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace runs;
using testsupport::Difference;
using testsupport::Entries;
using testsupport::Exists;
using testsupport::ReadFile;

constexpr std::size_t kTiny = 100;
constexpr std::size_t kSmall = std::size_t{8} << 20;
constexpr std::size_t kLarge = std::size_t{24} << 20;
constexpr mode_t kMode = 0754;
// How long the second run is given to reach its instant: one that waits for the first
// (for the folder's lock, say) is let go on after it.
constexpr auto kSecondLimit = std::chrono::seconds(1);
constexpr auto kFirstLimit = std::chrono::seconds(30);

long long At(double fraction, const Script &s)
{
    return std::max<long long>(
        1, static_cast<long long>(fraction * static_cast<double>(s.newText.size())));
}

// What the script's name holds, said in words unless it is one of the script's own texts.
std::string Judge(const Scratch &s, const Script &own, const std::vector<const Script *> &others,
                  bool reportedDone)
{
    const std::string path = s.In(own.name).string();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return own.name + " is gone";
    const std::string bytes = ReadFile(path);
    for (const Script *other : others) {
        if (other != &own && (bytes == other->newText || bytes == other->oldText))
            return own.name + " holds the text of " + other->name;
    }
    if (bytes != own.newText && bytes != own.oldText)
        return own.name
            + " holds neither its old nor its new text: " + Difference(bytes, own.newText);
    if (reportedDone && bytes != own.newText)
        return own.name + " was reported converted but holds its old text";
    if (!S_ISREG(st.st_mode) || (st.st_mode & 07777) != kMode)
        return own.name + " has its text but the mode " + std::to_string(st.st_mode & 07777);
    return {};
}

// Two conversions in one folder: the first is held at an instant of its copy, the second
// starts then and is held halfway through its own copy (unless it waits or ends first); then
// the first goes on to its end, then the second. Each holds itself at its instant
// (StopAt), so that the race is the same on any machine.
struct TwoRuns {
    const char *name;
    std::size_t firstSize;
    std::size_t secondSize;
    bool sameScript;
    double firstHeldAt; // the part of the first's new text written when it is held
    bool killSecond; // SIGKILL instead of letting the second go on
};

void PrintTo(const TwoRuns &c, std::ostream *out) { *out << c.name; }

class TwoConversions : public ::testing::TestWithParam<TwoRuns> {};

TEST_P(TwoConversions, EachScriptKeepsItsOwnText)
{
    const TwoRuns &p = GetParam();
    const Scratch s;
    const Script first = MakeScript("first.cgi", p.firstSize);
    const Script second = p.sameScript ? first : MakeScript("second.cgi", p.secondSize);
    Put(s, first, kMode);
    if (!p.sameScript)
        Put(s, second, kMode);

    Conversion a(s, first.name, StopAt{At(p.firstHeldAt, first)});
    ASSERT_TRUE(a.WaitUntilStopped(kFirstLimit)) << "the first run was not held: " << a.How();
    // Held halfway, unless it waits for the first (or refuses) instead.
    Conversion b(s, second.name, StopAt{At(0.5, second)});
    b.WaitUntilStopped(kSecondLimit);
    a.Finish();
    // The first has ended, the second is held: the names must hold whole texts now too.
    const std::vector<const Script *> all
        = p.sameScript ? std::vector<const Script *>{&first} : std::vector{&first, &second};
    EXPECT_EQ(Judge(s, first, all, a.Succeeded()), "")
        << "with the second held; first run: " << a.How();
    if (!p.sameScript) {
        EXPECT_EQ(Judge(s, second, all, false), "")
            << "with the second held; first run: " << a.How();
    }
    if (p.killSecond)
        b.Signal(SIGKILL);
    b.Finish();

    std::string why = Judge(s, first, all, a.Succeeded());
    EXPECT_EQ(why, "") << "first run: " << a.How() << "; second run: " << b.How();
    if (!p.sameScript) {
        why = Judge(s, second, all, b.Succeeded());
        EXPECT_EQ(why, "") << "first run: " << a.How() << "; second run: " << b.How();
    }
    for (Conversion *run : {&a, &b}) {
        if (run == &b && p.killSecond)
            continue;
        EXPECT_TRUE(run->Succeeded() || (run->Refused() && !run->Message().empty())) << run->How();
    }
    // A run that waited and then converted is as good as one that refused: but one of them
    // at least must have done its work.
    EXPECT_TRUE(a.Succeeded() || b.Succeeded()) << a.How() << "; " << b.How();

    std::vector<std::string> expected{first.name};
    if (!p.sameScript)
        expected.push_back(second.name);
    std::sort(expected.begin(), expected.end());
    if (!p.killSecond || AllowsUnnamedFiles(s.Folder())) {
        EXPECT_EQ(Entries(s.Folder()), expected) << "something was left in the folder";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Together, TwoConversions,
    ::testing::Values(TwoRuns{"SmallWhileLargeJustBegun", kLarge, kSmall, false, 0.0, false},
                      TwoRuns{"SmallWhileLargeHalfway", kLarge, kSmall, false, 0.5, false},
                      TwoRuns{"SmallWhileLargeCopied", kLarge, kSmall, false, 1.0, false},
                      TwoRuns{"LargeWhileSmallHalfway", kSmall, kLarge, false, 0.5, false},
                      TwoRuns{"LargeWhileSmallCopied", kSmall, kLarge, false, 1.0, false},
                      TwoRuns{"LargeWhileTinyCopied", kTiny, kLarge, false, 1.0, false},
                      TwoRuns{"LargeWhileLargeHalfway", kLarge, kLarge, false, 0.5, false},
                      TwoRuns{"SameScriptTwice", kLarge, kLarge, true, 0.5, false},
                      TwoRuns{"SameScriptTwiceSecondKilled", kLarge, kLarge, true, 0.5, true}),
    testsupport::CaseName());

// Another program writes a file called my-temp.cgi while a conversion copies: an editor's save
// (a new file renamed over the name), echo junk > my-temp.cgi, a link put there. It is another
// script, which the conversion neither takes for its working file nor removes.
enum class Foreign { RenamedOver, Rewritten, Symlink };

struct ForeignCase {
    const char *name;
    Foreign what;
    WorkingFile working; // Named: as where no unnamed file is made (btrfs, FAT, FUSE...)
};

void PrintTo(const ForeignCase &c, std::ostream *out) { *out << c.name; }

class MyTempCgiMeanwhile : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(MyTempCgiMeanwhile, IsNeitherTakenForTheWorkingFileNorRemoved)
{
    const ForeignCase &p = GetParam();
    const Scratch s;
    const Script script = MakeScript("script.cgi", kLarge);
    Put(s, script, kMode);
    const std::string other = s.In("my-temp.cgi").string();
    const std::string precious = s.In("precious.txt").string();
    testsupport::WriteFile(precious, "another program's file\n", 0644);
    testsupport::WriteFile(other, "old text\r\n", 0644);

    Conversion run(s, script.name, StopAt{At(0.5, script), p.working});
    ASSERT_TRUE(run.WaitUntilStopped(kFirstLimit)) << "the run was not held: " << run.How();
    const std::string staged = s.In("staged.tmp").string();
    switch (p.what) {
    case Foreign::RenamedOver:
        testsupport::WriteFile(staged, "foreign text\n", 0644);
        ASSERT_EQ(::rename(staged.c_str(), other.c_str()), 0);
        break;
    case Foreign::Rewritten:
        testsupport::WriteFile(other, "junk\n", 0644);
        break;
    case Foreign::Symlink:
        ASSERT_EQ(::symlink("precious.txt", staged.c_str()), 0);
        ASSERT_EQ(::rename(staged.c_str(), other.c_str()), 0);
        break;
    }
    run.Resume();
    run.Finish();

    EXPECT_TRUE(run.Succeeded()) << run.How();
    EXPECT_EQ(Difference(ReadFile(s.In(script.name).string()), script.newText), "");
    EXPECT_EQ(testsupport::ModeOf(s.In(script.name).string()) & 07777, kMode);
    EXPECT_EQ(ReadFile(precious), "another program's file\n");
    switch (p.what) {
    case Foreign::RenamedOver:
        EXPECT_EQ(ReadFile(other), "foreign text\n");
        break;
    case Foreign::Rewritten:
        EXPECT_EQ(ReadFile(other), "junk\n");
        break;
    case Foreign::Symlink: {
        char target[64] = {};
        ASSERT_GT(::readlink(other.c_str(), target, sizeof target - 1), 0)
            << "the link was replaced";
        EXPECT_STREQ(target, "precious.txt");
        break;
    }
    }
    EXPECT_EQ(Entries(s.Folder()),
              (std::vector<std::string>{"my-temp.cgi", "precious.txt", "script.cgi"}));
}

INSTANTIATE_TEST_SUITE_P(
    Together, MyTempCgiMeanwhile,
    ::testing::Values(ForeignCase{"RenamedOver", Foreign::RenamedOver, WorkingFile::AsItChooses},
                      ForeignCase{"Rewritten", Foreign::Rewritten, WorkingFile::AsItChooses},
                      ForeignCase{"Symlink", Foreign::Symlink, WorkingFile::AsItChooses},
                      ForeignCase{"RenamedOverNamed", Foreign::RenamedOver, WorkingFile::Named},
                      ForeignCase{"RewrittenNamed", Foreign::Rewritten, WorkingFile::Named},
                      ForeignCase{"SymlinkNamed", Foreign::Symlink, WorkingFile::Named}),
    testsupport::CaseName());

} // namespace
