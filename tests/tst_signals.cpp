// A conversion ended by a signal halfway through a large script: a desktop logging out
// (SIGHUP, SIGTERM), Ctrl+C in a terminal (SIGINT), a kill -9. The script stays as it was and
// no working file is left; after SIGKILL, none where the file system can make a file with no
// name. The next conversion then goes through as usual.
#include "CaseName.h"
#include "ConvertOnce.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <signal.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace runs;
using testsupport::Difference;
using testsupport::Entries;
using testsupport::ReadFile;

constexpr std::size_t kLarge = std::size_t{24} << 20;
constexpr mode_t kMode = 0754;

struct SignalCase {
    const char *name;
    int sig;
    WorkingFile working; // Named: as where no unnamed file is made (btrfs, FAT, FUSE...)
    // Another program's file renamed over the working file's name before the signal: the
    // handler must leave it, the next conversion removes it as a file of its own pattern.
    bool foreignThere = false;
};

void PrintTo(const SignalCase &c, std::ostream *out) { *out << c.name; }

class Signalled : public ::testing::TestWithParam<SignalCase> {};

TEST_P(Signalled, ScriptAsItWasAndNoWorkingFileLeft)
{
    const SignalCase &p = GetParam();
    const Scratch s;
    const Script script = MakeScript("big.cgi", kLarge);
    Put(s, script, kMode);

    // Held a third of the way through, signalled, then let go: the signal comes as it goes on.
    Conversion run(s, script.name,
                   StopAt{static_cast<long long>(script.newText.size() / 3), p.working});
    ASSERT_TRUE(run.WaitUntilStopped(std::chrono::seconds(30))) << "not held: " << run.How();
    std::string foreign;
    if (p.foreignThere) {
        const std::vector<std::string> names = testsupport::WorkingFiles(s.Folder());
        ASSERT_EQ(names.size(), 1u) << "no named working file to replace";
        foreign = names.front();
        testsupport::WriteFile(s.In("staged.tmp").string(), "another program's\n");
        ASSERT_EQ(::rename(s.In("staged.tmp").c_str(), s.In(foreign).c_str()), 0);
    }
    run.Signal(p.sig);
    run.Finish();

    EXPECT_FALSE(run.Succeeded()) << "the run went on to its end after " << p.name;
    EXPECT_EQ(Difference(ReadFile(s.In(script.name).string()), script.oldText), "");
    EXPECT_EQ(testsupport::ModeOf(s.In(script.name).string()) & 07777, kMode);
    if (p.foreignThere) {
        EXPECT_EQ(Entries(s.Folder()), (std::vector<std::string>{foreign, "big.cgi"}));
        EXPECT_EQ(ReadFile(s.In(foreign).string()), "another program's\n");
    } else if (p.sig != SIGKILL
               || (p.working == WorkingFile::AsItChooses && AllowsUnnamedFiles(s.Folder()))) {
        EXPECT_EQ(Entries(s.Folder()), std::vector<std::string>{"big.cgi"})
            << "left behind after " << p.name << " (" << run.How() << ")";
    }

    Conversion next(s, script.name);
    EXPECT_TRUE(next.Succeeded()) << next.How();
    EXPECT_EQ(Difference(ReadFile(s.In(script.name).string()), script.newText), "");
    EXPECT_EQ(Entries(s.Folder()), std::vector<std::string>{"big.cgi"});
}

INSTANTIATE_TEST_SUITE_P(
    Signals, Signalled,
    ::testing::Values(SignalCase{"SIGTERM", SIGTERM, WorkingFile::AsItChooses},
                      SignalCase{"SIGINT", SIGINT, WorkingFile::AsItChooses},
                      SignalCase{"SIGHUP", SIGHUP, WorkingFile::AsItChooses},
                      SignalCase{"SIGKILL", SIGKILL, WorkingFile::AsItChooses},
                      SignalCase{"SIGTERMNamed", SIGTERM, WorkingFile::Named},
                      SignalCase{"SIGINTNamed", SIGINT, WorkingFile::Named},
                      SignalCase{"SIGHUPNamed", SIGHUP, WorkingFile::Named},
                      // The script whole; the named working file may be left.
                      SignalCase{"SIGKILLNamed", SIGKILL, WorkingFile::Named},
                      SignalCase{"SIGTERMNamedForeignThere", SIGTERM, WorkingFile::Named, true},
                      SignalCase{"SIGHUPNamedForeignThere", SIGHUP, WorkingFile::Named, true}),
    testsupport::CaseName());

} // namespace
