// The line rule and the copy, through real files and every block size that can split a CR
// from its LF, on every path of the line copy that this processor runs, against the table and
// the model.
#include "Files.h"
#include "LineConvert.h"
#include "LineCopy.h"
#include "LineRuleModel.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using namespace testsupport;

namespace conv {
// A failure names the path, not the bytes of its table row.
void PrintTo(const CopyPath &path, std::ostream *os) { *os << path.name; }
} // namespace conv

namespace {

struct LineCase {
    const char *name;
    std::string script;
    std::string result;
};

// line repeated up to at least size bytes.
std::string Repeated(const std::string &line, std::size_t size)
{
    std::string text;
    while (text.size() < size)
        text += line;
    return text;
}

// a and b stand for any bytes other than CR, LF and SUB.
const std::string kA300(300, 'a');
// An already converted script: LF line ends only, longer than two of the wide paths' chunks.
const std::string kLfText = Repeated("echo \"ok\"\n", 200);
// Some KiB of converted lines, between the CRs of a script that has only a few.
const std::string kLfKiB = Repeated("print $x;\n", 3000);

const std::vector<LineCase> kCases = {
    {"Empty", "", ""},
    {"CrLf", "\r\n", "\n"},
    {"LoneCr", "\r", "\n"},
    {"NoLineEnd", "a", "a\n"},
    {"OneLine", "a\r\n", "a\n"},
    {"TwoLinesLastOpen", "a\r\nb", "a\nb\n"},
    {"LoneCrSplits", "a\rb", "a\nb\n"},
    {"EmptyLineKept", "a\r\n\r\n", "a\n\n"},
    {"CrThenCrLf", "a\r\r\nb\r\n", "a\n\nb\n"},
    // The final line keeps its own LF: a converted script converts to itself.
    {"AlreadyConverted", "a\nb\n", "a\nb\n"},
    {"OnlyLf", "\n", "\n"},
    {"MixedEndsLastLf", "a\r\nb\n", "a\nb\n"},
    {"LfThenCrLf", "a\n\r\n", "a\n\n"},
    {"LfCrAtEnd", "\n\r", "\n\n"},
    {"SubAtEndDropped", "a\r\n\x1A", "a\n"},
    {"OnlySub", "\x1A", ""},
    {"LongLine", kA300 + "\r\n", kA300 + "\n"},
    {"LfCr", "a\n\rb", "a\n\nb\n"},
    {"CrCr", "\r\r", "\n\n"},
    {"NulAndHighBytesKept", std::string("a\0\xff\t \r\n", 7), std::string("a\0\xff\t \n", 6)},
    {"SubAfterOpenLine", "ab\x1A", "ab\n"},
    {"SubAfterLf", "a\n\x1A", "a\n"},
    {"SubAfterCr", "a\r\x1A", "a\n"},
    // LF alone is an ordinary byte: text with no CR is its own conversion, however many LFs.
    {"LfOnlyText", kLfText, kLfText},
    {"LfOnlyTextLastLineOpen", kLfText + "b", kLfText + "b\n"},
    // A CR whose LF opens text with no CR (at every offset below, the two fall in two chunks).
    {"CrLfThenLfOnlyText", "a\r\n" + kLfText, "a\n" + kLfText},
    {"CrThenLfOnlyText", "a\r" + kLfText, "a\n" + kLfText},
    {"LfOnlyTextThenSub", kLfText + "\x1A", kLfText},
    {"CrEveryFewKiB", kLfKiB + "\r\n" + kLfKiB + "\r" + kLfKiB,
     kLfKiB + "\n" + kLfKiB + "\n" + kLfKiB},
};

// The opening of the script: a byte-order mark goes only where it stands first, right before
// "#!". Not behind a first line as the cases above also run.
const std::vector<LineCase> kOpenings = {
    {"MarkBeforeShebangDropped", "\xEF\xBB\xBF#!/bin/sh\r\necho\r\n", "#!/bin/sh\necho\n"},
    {"MarkBeforeShebangAloneDropped", "\xEF\xBB\xBF#!", "#!\n"},
    {"MarkBeforeOtherTextKept",
     "\xEF\xBB\xBF"
     "echo\r\n",
     "\xEF\xBB\xBF"
     "echo\n"},
    {"MarkBeforeHashKept", "\xEF\xBB\xBF# x\r\n", "\xEF\xBB\xBF# x\n"},
    {"MarkAloneKept", "\xEF\xBB\xBF", "\xEF\xBB\xBF\n"},
    {"SecondMarkKept", "\xEF\xBB\xBF\xEF\xBB\xBF#!\r\n", "\xEF\xBB\xBF\xEF\xBB\xBF#!\n"},
    {"MarkOnTheSecondLineKept", "#!/bin/sh\r\n\xEF\xBB\xBF#!\r\n", "#!/bin/sh\n\xEF\xBB\xBF#!\n"},
    {"PartOfAMarkKept", "\xEF\xBB#!\r\n", "\xEF\xBB#!\n"},
    {"MarkBeforeShebangThenSubAtEnd", "\xEF\xBB\xBF#!\r\n\x1A", "#!\n"},
};

void PrintTo(const LineCase &c, std::ostream *os) { *os << c.name; }

// Each test runs on every path this build holds; one the processor cannot run is skipped, and
// says so, so that a machine without it shows what it did not test.
#define SKIP_UNLESS_SUPPORTED(path)                                                                \
    if (!(path).supported())                                                                       \
    GTEST_SKIP() << "this processor does not run the " << (path).name << " path"

std::string PathName(const conv::CopyPath &path) { return path.name; }

struct Copy {
    std::string text;
    std::optional<std::uint64_t> subAt;
};

Copy Convert(const std::string &script, std::size_t blockSize, const conv::CopyPath &path)
{
    WriteFile("in", script);
    rt::InputFile in("in");
    rt::WorkingFile out(".");
    Copy copy;
    copy.subAt = conv::CopyLinesWithLf(in, out, blockSize, path);
    copy.text = ReadWritten(out); // before the working file goes with its scope
    return copy;
}

class LineRule
    : public ::testing::TestWithParam<std::tuple<LineCase, std::size_t, conv::CopyPath>> {
protected:
    TempFolder folder_;
};

TEST_P(LineRule, CopiesEveryLineWithOneLf)
{
    const auto &[c, blockSize, path] = GetParam();
    SKIP_UNLESS_SUPPORTED(path);
    EXPECT_EQ(Convert(c.script, blockSize, path).text, c.result);
}

// The model that the random texts are checked against agrees with the table.
class LineRuleModel : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineRuleModel, AgreesWithTheTable)
{
    EXPECT_EQ(ConvertedText(GetParam().script), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineRuleModel, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

std::string LineRuleName(const ::testing::TestParamInfo<LineRule::ParamType> &info)
{
    return std::string(std::get<0>(info.param).name) + "_Block"
        + std::to_string(std::get<1>(info.param)) + "_" + PathName(std::get<2>(info.param));
}

// Blocks of 1, 2 and 3 bytes put a CR on the last byte of a block, with its LF in the next one.
INSTANTIATE_TEST_SUITE_P(Cases, LineRule,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(std::size_t{1}, std::size_t{2},
                                                              std::size_t{3}, std::size_t{7},
                                                              conv::kBlockSize),
                                            ::testing::ValuesIn(conv::CopyPaths())),
                         LineRuleName);

INSTANTIATE_TEST_SUITE_P(Openings, LineRule,
                         ::testing::Combine(::testing::ValuesIn(kOpenings),
                                            ::testing::Values(std::size_t{1}, std::size_t{2},
                                                              std::size_t{4}, conv::kBlockSize),
                                            ::testing::ValuesIn(conv::CopyPaths())),
                         LineRuleName);

// Each case behind a first line of every length up to two wide chunks and more: the case's
// bytes then fall at every offset of the wide paths' chunks of 64 bytes, across their ends, in
// the wide loop and in the scalar tail, and through the hand-over between them.
class LineRuleAtEveryOffset
    : public ::testing::TestWithParam<std::tuple<LineCase, conv::CopyPath>> {
protected:
    TempFolder folder_;
};

TEST_P(LineRuleAtEveryOffset, CopiesEveryLineWithOneLf)
{
    const auto &[c, path] = GetParam();
    SKIP_UNLESS_SUPPORTED(path);
    for (std::size_t k = 0; k <= 140; ++k) {
        const std::string first(k, 'x');
        ASSERT_EQ(Convert(first + "\r\n" + c.script, conv::kBlockSize, path).text,
                  first + "\n" + c.result)
            << "behind a first line of " << k << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LineRuleAtEveryOffset,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::ValuesIn(conv::CopyPaths())),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_"
                                 + PathName(std::get<1>(info.param));
                         });

class OnEveryPath : public ::testing::TestWithParam<conv::CopyPath> {
protected:
    TempFolder folder_;
};

TEST_P(OnEveryPath, AConvertedScriptConvertsToItself)
{
    SKIP_UNLESS_SUPPORTED(GetParam());
    const std::string once = Convert("#!/bin/sh\r\necho a\recho b\n\r\n", 7, GetParam()).text;
    ASSERT_EQ(once, "#!/bin/sh\necho a\necho b\n\n");
    EXPECT_EQ(Convert(once, 7, GetParam()).text, once);
}

TEST_P(OnEveryPath, NoLineIsLostPastTenThousand)
{
    SKIP_UNLESS_SUPPORTED(GetParam());
    std::string script, expected;
    for (int i = 1; i <= 10001; ++i) {
        script += "line " + std::to_string(i) + "\r\n";
        expected += "line " + std::to_string(i) + "\n";
    }
    EXPECT_EQ(Convert(script, conv::kBlockSize, GetParam()).text, expected);
}

TEST_P(OnEveryPath, ALineLongerThanEveryBlockComesThroughWhole)
{
    SKIP_UNLESS_SUPPORTED(GetParam());
    const std::string line(100000, 'x');
    EXPECT_EQ(Convert(line + "\r\n" + line, 4096, GetParam()).text, line + "\n" + line + "\n");
}

// A large script goes out in writes of a fixed size, the bytes that do not fill one held in
// front of the next block: lines of every end, so that what is held changes with each block,
// at block sizes smaller and larger than a write and not a multiple of a page.
TEST_P(OnEveryPath, AScriptOfManyWritesComesThroughWhole)
{
    SKIP_UNLESS_SUPPORTED(GetParam());
    std::mt19937 random(7);
    const char *const ends[] = {"\r\n", "\n", "\r"};
    std::string script;
    while (script.size() < (std::size_t{13} << 17))
        script += std::string(random() % 300, 'a') + ends[random() % 3];
    const std::string expected = ConvertedText(script);
    for (const std::size_t block : {std::size_t{4096}, std::size_t{100003}, conv::kBlockSize})
        EXPECT_EQ(Convert(script, block, GetParam()).text, expected) << "block " << block;
}

// Random texts of the bytes that matter, against the model, at block sizes that cut them
// everywhere: the wide path takes 64 bytes at a time while the byte behind them is in the block
// (65 and 66: one step, the second behind the LF of a CR that ended the block before).
TEST_P(OnEveryPath, RandomTextsAgreeWithTheModel)
{
    SKIP_UNLESS_SUPPORTED(GetParam());
    std::mt19937 random(2024);
    const char alphabet[] = {'\r', '\n', 'a', ' ', '\r', '\n'};
    for (int round = 0; round < 200; ++round) {
        std::string script(random() % 600, '\0');
        for (char &c : script)
            c = alphabet[random() % sizeof alphabet];
        for (const std::size_t block : {std::size_t{5}, std::size_t{64}, std::size_t{65},
                                        std::size_t{66}, std::size_t{97}, conv::kBlockSize})
            ASSERT_EQ(Convert(script, block, GetParam()).text, ConvertedText(script))
                << "block " << block << ", script \"" << Printable(script) << "\"";
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, OnEveryPath, ::testing::ValuesIn(conv::CopyPaths()),
                         [](const auto &info) { return PathName(info.param); });

struct SubCase {
    const char *name;
    std::string script;
    std::optional<std::uint64_t> offset; // of a SUB with bytes behind it
};

class SubBeforeEnd
    : public ::testing::TestWithParam<std::tuple<SubCase, std::size_t, conv::CopyPath>> {
protected:
    TempFolder folder_;
};

TEST_P(SubBeforeEnd, IsFoundWithItsOffset)
{
    const auto &[c, blockSize, path] = GetParam();
    SKIP_UNLESS_SUPPORTED(path);
    EXPECT_EQ(Convert(c.script, blockSize, path).subAt, c.offset);
}

const std::vector<SubCase> kSubCases = {
    SubCase{"NoSub", "a\r\nb", std::nullopt},
    SubCase{"SubLast", "a\r\n\x1A", std::nullopt},
    SubCase{"SubInMiddle",
            "a\r\n\x1A"
            "b",
            3},
    SubCase{"SubFirst", "\x1A\x1A", 0},
    SubCase{"ElfLike",
            std::string("\x7f"
                        "ELF\x02\x01\x01\0\x1A\0",
                        10),
            8},
    // Behind text with no CR, where the wide paths take 64 bytes as they
    // are: 2000 bytes of LF lines, then the SUB.
    SubCase{"SubAfterLfOnlyText", Repeated("echo\n", 2000) + "\x1A\n", 2000},
    // Inside a full chunk of the wide path, not in the tail it leaves to the scalar one: behind
    // CR LF lines, and behind a chunk taken as it is.
    SubCase{"SubInsideAFullChunk", Repeated("ab\r\n", 100) + "\x1A" + std::string(200, 'b'), 100},
    SubCase{"SubInAChunkBehindAPlainOne", std::string(70, 'x') + "\x1A" + std::string(200, 'y'),
            70},
    // Counted in the script as it is, its dropped byte-order mark included.
    SubCase{"SubBehindADroppedMark", "\xEF\xBB\xBF#!\x1A\n", 5},
};

class SubModel : public ::testing::TestWithParam<SubCase> {};

TEST_P(SubModel, AgreesWithTheTable)
{
    EXPECT_EQ(ApplyLineRule(GetParam().script).refusedAt, GetParam().offset);
}

INSTANTIATE_TEST_SUITE_P(Cases, SubModel, ::testing::ValuesIn(kSubCases),
                         [](const auto &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Cases, SubBeforeEnd,
    ::testing::Combine(
        ::testing::ValuesIn(kSubCases),
        // 4 ends a block right at the SUB of "a CR LF SUB b": what follows is in the next read.
        ::testing::Values(std::size_t{1}, std::size_t{4}, conv::kBlockSize),
        ::testing::ValuesIn(conv::CopyPaths())),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + "_Block"
            + std::to_string(std::get<1>(info.param)) + "_" + PathName(std::get<2>(info.param));
    });

// --- Which path runs ---------------------------------------------------------------------------

TEST(CopyPaths, PortableIsLastAndRunsEverywhere)
{
    const auto paths = conv::CopyPaths();
    ASSERT_FALSE(paths.empty());
    EXPECT_STREQ(paths.back().name, "portable");
    EXPECT_TRUE(paths.back().supported());
}

struct ForcedCase {
    const char *name;
    const char *forced;
    bool takesTheWidest; // else the forced one
};

class ForcedPath : public ::testing::TestWithParam<ForcedCase> {};

TEST_P(ForcedPath, IsTakenWhereTheProcessorRunsIt)
{
    const ForcedCase &c = GetParam();
    const std::string widest = conv::ChooseCopyPath(nullptr).name;
    EXPECT_EQ(conv::ChooseCopyPath(c.forced).name, c.takesTheWidest ? widest : c.forced);
}

INSTANTIATE_TEST_SUITE_P(Cases, ForcedPath,
                         ::testing::Values(ForcedCase{"Portable", "portable", false},
                                           ForcedCase{"Empty", "", true},
                                           ForcedCase{"Unknown", "sse2", true},
                                           // a path that this build no longer has
                                           ForcedCase{"Removed", "avx512", true},
                                           ForcedCase{"OtherCase", "PORTABLE", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CopyPaths, EachOneTheProcessorRunsCanBeForced)
{
    for (const conv::CopyPath &path : conv::CopyPaths()) {
        if (path.supported()) {
            EXPECT_STREQ(conv::ChooseCopyPath(path.name).name, path.name);
        }
    }
}

// The process reads CGI_LF_COPY_PATH once, at the first conversion: a child shows it.
TEST(CopyPaths, TheEnvironmentForcesThePathOfTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("CGI_LF_COPY_PATH", "portable", 1);
            std::exit(std::string(conv::ActiveCopyPath().name) == "portable" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
