// The line rule and the copy, through real files and every block size that can split a CR
// from its LF, against the table, the reference reader and the model.
#include "Files.h"
#include "LineConvert.h"
#include "LineCopy.h"
#include "LineRuleModel.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using namespace testsupport;

namespace {

struct LineCase {
    const char *name;
    std::string script;
    std::string result;
};

// a and b stand for any bytes other than CR, LF and SUB.
const std::string kA300(300, 'a');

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
};

void PrintTo(const LineCase &c, std::ostream *os) { *os << c.name; }

struct Copy {
    std::string text;
    std::optional<std::uint64_t> subAt;
};

Copy Convert(const std::string &script, std::size_t blockSize)
{
    WriteFile("in", script);
    rt::InputFile in("in");
    rt::WorkingFile out("out");
    Copy copy;
    copy.subAt = conv::CopyLinesWithLf(in, out, blockSize);
    copy.text = ReadWritten(out); // before the working file goes with its scope
    return copy;
}

// The line rule the plain way, line by line through the reference reader.
std::string ConvertByLines(const std::string &script, std::size_t blockSize)
{
    WriteFile("in", script);
    rt::InputFile in("in");
    conv::LineReader reader(in, blockSize);
    std::string text;
    while (!reader.AtEnd()) {
        const std::string line = reader.ReadLine();
        text += line;
        if (reader.LineHadEnd() || (!line.empty() && line.back() != '\n'))
            text += '\n';
    }
    return text;
}

class LineRule : public ::testing::TestWithParam<std::tuple<LineCase, std::size_t>> {
protected:
    TempFolder folder_;
};

TEST_P(LineRule, CopiesEveryLineWithOneLf)
{
    const auto &[c, blockSize] = GetParam();
    EXPECT_EQ(Convert(c.script, blockSize).text, c.result);
    EXPECT_EQ(ConvertByLines(c.script, blockSize), c.result);
    EXPECT_EQ(ConvertedText(c.script), c.result) << "the model disagrees with the table";
}

std::string LineRuleName(const ::testing::TestParamInfo<LineRule::ParamType> &info)
{
    return std::string(std::get<0>(info.param).name) + "_Block"
        + std::to_string(std::get<1>(info.param));
}

// Blocks of 1, 2 and 3 bytes put a CR on the last byte of a block, with its LF in the next one.
INSTANTIATE_TEST_SUITE_P(Cases, LineRule,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(std::size_t{1}, std::size_t{2},
                                                              std::size_t{3}, std::size_t{7},
                                                              conv::kBlockSize)),
                         LineRuleName);

// Each case behind a first line of every length up to two vector blocks and more: the case's
// bytes then fall at every offset of the vector paths' chunks of 16, 32 and 64 bytes, across
// their ends, in the vector loop and in the scalar tail, and through the hand-over between them.
class LineRuleAtEveryOffset : public ::testing::TestWithParam<LineCase> {
protected:
    TempFolder folder_;
};

TEST_P(LineRuleAtEveryOffset, CopiesEveryLineWithOneLf)
{
    const LineCase &c = GetParam();
    for (std::size_t k = 0; k <= 140; ++k) {
        const std::string first(k, 'x');
        ASSERT_EQ(Convert(first + "\r\n" + c.script, conv::kBlockSize).text,
                  first + "\n" + c.result)
            << "behind a first line of " << k << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LineRuleAtEveryOffset, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CopyPath, IsTheOneTheBuildAskedFor)
{
    const std::string asked = CGI_LF_COPY_PATH;
    const std::string path = conv::ConvertPath();
    if (asked != "auto") {
        EXPECT_EQ(path, asked);
        return;
    }
#if defined(__x86_64__)
    // A processor with AVX2 gets a path at least that wide.
    if (__builtin_cpu_supports("avx2"))
        EXPECT_TRUE(path == "avx2" || path == "avx512") << path;
    else
        EXPECT_EQ(path, "sse2");
#else
    EXPECT_EQ(path, "portable");
#endif
}

class LineRuleFile : public ::testing::Test {
protected:
    TempFolder folder_;
};

TEST_F(LineRuleFile, AConvertedScriptConvertsToItself)
{
    const std::string once = Convert("#!/bin/sh\r\necho a\recho b\n\r\n", 7).text;
    ASSERT_EQ(once, "#!/bin/sh\necho a\necho b\n\n");
    EXPECT_EQ(Convert(once, 7).text, once);
}

TEST_F(LineRuleFile, NoLineIsLostPastTenThousand)
{
    std::string script, expected;
    for (int i = 1; i <= 10001; ++i) {
        script += "line " + std::to_string(i) + "\r\n";
        expected += "line " + std::to_string(i) + "\n";
    }
    EXPECT_EQ(Convert(script, conv::kBlockSize).text, expected);
}

TEST_F(LineRuleFile, ALineLongerThanEveryBlockComesThroughWhole)
{
    const std::string line(100000, 'x');
    EXPECT_EQ(Convert(line + "\r\n" + line, 4096).text, line + "\n" + line + "\n");
    WriteFile("in", line + "\r" + line);
    rt::InputFile in("in");
    conv::LineReader reader(in, 1000);
    EXPECT_EQ(reader.ReadLine(), line);
    EXPECT_EQ(reader.ReadLine(), line);
}

// Random texts of the bytes that matter, against the model, at block sizes that cut them
// everywhere: the vector path of the copy handles 16 and 64 bytes at a time.
TEST_F(LineRuleFile, RandomTextsAgreeWithTheModel)
{
    std::mt19937 random(2024);
    const char alphabet[] = {'\r', '\n', 'a', ' ', '\r', '\n'};
    for (int round = 0; round < 200; ++round) {
        std::string script(random() % 600, '\0');
        for (char &c : script)
            c = alphabet[random() % sizeof alphabet];
        for (const std::size_t block :
             {std::size_t{5}, std::size_t{64}, std::size_t{97}, conv::kBlockSize})
            ASSERT_EQ(Convert(script, block).text, ConvertedText(script))
                << "block " << block << ", script \"" << Printable(script) << "\"";
    }
}

TEST_F(LineRuleFile, ReaderAnswersAtEndAndReadLineAsTheLineRuleSays)
{
    WriteFile("in", "one\r\ntwo\rthree\nfour\r\n\x1A");
    rt::InputFile in("in");
    conv::LineReader reader(in, 2);
    std::vector<std::string> lines;
    while (!reader.AtEnd())
        lines.push_back(reader.ReadLine());
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three\nfour"}));
    // The SUB is never consumed: the reader stays at the end.
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_EQ(reader.ReadLine(), "");
    EXPECT_FALSE(reader.LineHadEnd());
    EXPECT_TRUE(reader.AtEnd());
}

struct SubCase {
    const char *name;
    std::string script;
    std::optional<std::uint64_t> offset; // of a SUB with bytes behind it
};

class SubBeforeEnd : public ::testing::TestWithParam<std::tuple<SubCase, std::size_t>> {
protected:
    TempFolder folder_;
};

TEST_P(SubBeforeEnd, IsFoundWithItsOffset)
{
    const auto &[c, blockSize] = GetParam();
    EXPECT_EQ(Convert(c.script, blockSize).subAt, c.offset);
    EXPECT_EQ(ApplyLineRule(c.script).refusedAt, c.offset) << "the model disagrees";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubBeforeEnd,
    ::testing::Combine(
        ::testing::Values(SubCase{"NoSub", "a\r\nb", std::nullopt},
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
                                  8}),
        // 4 ends a block right at the SUB of "a CR LF SUB b": what follows is in the next read.
        ::testing::Values(std::size_t{1}, std::size_t{4}, conv::kBlockSize)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + "_Block"
            + std::to_string(std::get<1>(info.param));
    });

} // namespace
