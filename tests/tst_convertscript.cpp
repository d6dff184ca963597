// In-place replacement on real folders: what a success leaves, and what each real failure
// leaves (the script as it was, no working file, an error that names the file and the cause).
#include "ConvertScript.h"
#include "InOutError.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const std::string kCrlfText = "#!/bin/sh\r\necho ok\r\n";
const std::string kLfText = "#!/bin/sh\necho ok\n";

class ConvertScriptTest : public ::testing::Test {
protected:
    TestFolder folder_;
};

TEST_F(ConvertScriptTest, ReplacesTheTextAndKeepsThePermissions)
{
    WriteFile("run.cgi", kCrlfText, 0750);
    conv::ConvertScript("run.cgi");
    EXPECT_EQ(ReadFile("run.cgi"), kLfText);
    EXPECT_EQ(ModeOf("run.cgi") & 07777, 0750u);
    EXPECT_FALSE(Exists(conv::kWorkingFileName));
}

TEST_F(ConvertScriptTest, NeverCarriesSetuidOrSetgid)
{
    WriteFile("s.cgi", kCrlfText, 06755);
    conv::ConvertScript("s.cgi");
    EXPECT_EQ(ModeOf("s.cgi") & 07777, 0755u);
}

TEST_F(ConvertScriptTest, RemovesALeftoverWorkingFileFirst)
{
    WriteFile(conv::kWorkingFileName, "stale");
    WriteFile("a.cgi", "a\r\n");
    conv::ConvertScript("a.cgi");
    EXPECT_EQ(ReadFile("a.cgi"), "a\n");
    EXPECT_FALSE(Exists(conv::kWorkingFileName));
}

TEST_F(ConvertScriptTest, APlantedLinkNeverRedirectsTheWrite)
{
    const fs::path outside
        = folder_.Path().parent_path() / (folder_.Path().filename().string() + "-outside");
    WriteFile(outside, "precious\r\n");
    fs::create_symlink(outside, conv::kWorkingFileName);
    WriteFile("a.cgi", "a\r\n");
    conv::ConvertScript("a.cgi");
    EXPECT_EQ(ReadFile(outside), "precious\r\n");
    EXPECT_EQ(ReadFile("a.cgi"), "a\n");
    fs::remove(outside);
}

TEST_F(ConvertScriptTest, ASymlinkedScriptBecomesAFileAndItsTargetIsUntouched)
{
    WriteFile("target.txt", kCrlfText, 0755);
    fs::create_symlink("target.txt", "link.cgi");
    conv::ConvertScript("link.cgi");
    EXPECT_FALSE(fs::is_symlink("link.cgi"));
    EXPECT_EQ(ReadFile("link.cgi"), kLfText);
    EXPECT_EQ(ModeOf("link.cgi") & 07777, 0755u);
    EXPECT_EQ(ReadFile("target.txt"), kCrlfText);
}

TEST_F(ConvertScriptTest, AHardLinkedScriptIsConvertedAndTheOtherNameKeepsTheOldText)
{
    WriteFile("a.cgi", kCrlfText);
    fs::create_hard_link("a.cgi", "b.cgi");
    conv::ConvertScript("a.cgi");
    EXPECT_EQ(ReadFile("a.cgi"), kLfText);
    EXPECT_EQ(ReadFile("b.cgi"), kCrlfText);
}

TEST_F(ConvertScriptTest, AScriptThatIsALinkToTheWorkingFileKeepsItsText)
{
    WriteFile(conv::kWorkingFileName, kCrlfText);
    fs::create_symlink(conv::kWorkingFileName, "a.cgi");
    conv::ConvertScript("a.cgi");
    EXPECT_EQ(ReadFile("a.cgi"), kLfText);
    EXPECT_FALSE(Exists(conv::kWorkingFileName));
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

// A failure on a real folder: the setup makes the condition, the script must survive it.
struct FailureCase {
    const char *name;
    std::string script; // the name handed to the conversion
    std::function<void()> setup; // run in the test folder
    int errorCode;
    std::string message; // the start of the error's text
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class ConvertScriptFailure : public ::testing::TestWithParam<FailureCase> {
protected:
    TestFolder folder_;
};

TEST_P(ConvertScriptFailure, LeavesTheScriptAsItWasAndNoWorkingFile)
{
    const FailureCase &c = GetParam();
    c.setup();
    const bool scriptIsFile = fs::is_regular_file(fs::symlink_status(c.script));
    const std::string before = scriptIsFile ? ReadFile(c.script) : "";
    const mode_t modeBefore = ModeOf(c.script);
    const bool workingFileBefore = Exists(conv::kWorkingFileName);
    try {
        conv::ConvertScript(c.script);
        ADD_FAILURE() << "the conversion succeeded";
    } catch (const rt::EInOutError &e) {
        EXPECT_EQ(e.ErrorCode(), c.errorCode) << e.what();
        EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("was not changed"), std::string::npos) << e.what();
    }
    if (scriptIsFile) {
        EXPECT_EQ(ReadFile(c.script), before);
        EXPECT_EQ(ModeOf(c.script), modeBefore);
    }
    EXPECT_EQ(Exists(conv::kWorkingFileName), workingFileBefore);
}

INSTANTIATE_TEST_SUITE_P(
    RealConditions, ConvertScriptFailure,
    ::testing::Values(
        FailureCase{"MissingScript", "gone.cgi", [] {}, ENOENT,
                    "Cannot open 'gone.cgi' for reading: No such file or directory"},
        FailureCase{"Folder", "d.cgi", [] { fs::create_directory("d.cgi"); }, EISDIR,
                    "Cannot open 'd.cgi' for reading: it is a folder"},
        FailureCase{"Fifo", "p.cgi", [] { ::mkfifo("p.cgi", 0644); }, EINVAL,
                    "Cannot open 'p.cgi' for reading: it is a named pipe"},
        FailureCase{"ReadOnlyScript", "ro.cgi", [] { WriteFile("ro.cgi", kCrlfText, 0444); },
                    EACCES, "Cannot replace 'ro.cgi': Permission denied"},
        FailureCase{"ReadOnlyFolder", "a.cgi",
                    [] {
                        WriteFile("a.cgi", kCrlfText);
                        fs::permissions(".", fs::perms(0555));
                    },
                    EACCES, "Cannot create 'my-temp.cgi': Permission denied"},
        FailureCase{"WorkingFileIsAFolder", "a.cgi",
                    [] {
                        WriteFile("a.cgi", kCrlfText);
                        fs::create_directory(conv::kWorkingFileName);
                    },
                    EEXIST, "Cannot create 'my-temp.cgi': File exists"},
        FailureCase{"TheWorkingFileItself", conv::kWorkingFileName,
                    [] { WriteFile(conv::kWorkingFileName, kCrlfText); }, EINVAL,
                    "Cannot convert 'my-temp.cgi'"},
        FailureCase{"SubBeforeTheEnd", "prog.cgi",
                    [] {
                        WriteFile("prog.cgi",
                                  std::string("\x7f"
                                              "ELF\x02\x01\x01\0\x1A\r\n",
                                              11),
                                  0755);
                    },
                    EINVAL,
                    "Cannot convert 'prog.cgi': it holds an end-of-file byte (0x1A) at offset 8"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
