// The line rule and the copy loop, through real files and every reader/writer buffer size
// that can split a CR from its LF.
#include "LineCopy.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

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
    {"LoneLfIsText", "a\nb\n", "a\nb\n\n"},
    {"OnlyLf", "\n", "\n\n"},
    {"LfThenCrLf", "a\n\r\n", "a\n\n"},
    {"SubAtEndDropped", "a\r\n\x1A", "a\n"},
    {"OnlySub", "\x1A", ""},
    {"LongLine", kA300 + "\r\n", kA300 + "\n"},
    {"LfCr", "a\n\rb", "a\n\nb\n"},
    {"CrCr", "\r\r", "\n\n"},
    {"NulAndHighBytesKept", std::string("a\0\xff\t \r\n", 7), std::string("a\0\xff\t \n", 6)},
    {"SubAfterOpenLine", "ab\x1A", "ab\n"},
    {"SubAfterCr", "a\r\x1A", "a\n"},
};

void PrintTo(const LineCase &c, std::ostream *os) { *os << c.name; }

std::string Convert(const std::string &script, std::size_t readBuffer, std::size_t writeBuffer)
{
    WriteFile("in", script);
    std::filesystem::remove("out");
    {
        rt::TextFile in(readBuffer);
        in.AssignFile("in");
        in.Reset();
        rt::TextFile out(writeBuffer);
        out.AssignFile("out");
        out.Rewrite();
        conv::LineReader reader(in);
        conv::CopyLinesWithLf(reader, out);
        in.CloseFile();
        out.CloseFile();
    }
    return ReadFile("out");
}

class LineRule : public ::testing::TestWithParam<std::tuple<LineCase, std::size_t>> {
protected:
    TestFolder folder_;
};

TEST_P(LineRule, CopiesEveryLineWithOneLf)
{
    const auto &[c, bufferSize] = GetParam();
    // The writer's buffer size varies too, against the reader's, so that flushes fall anywhere.
    EXPECT_EQ(Convert(c.script, bufferSize, bufferSize), c.result);
    EXPECT_EQ(Convert(c.script, bufferSize, 3), c.result);
}

std::string LineRuleName(const ::testing::TestParamInfo<LineRule::ParamType> &info)
{
    return std::string(std::get<0>(info.param).name) + "_Buffer"
        + std::to_string(std::get<1>(info.param));
}

// Buffer sizes 1, 2 and 3 put a CR on the last byte of a block, with its LF in the next one.
INSTANTIATE_TEST_SUITE_P(Cases, LineRule,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(std::size_t{1}, std::size_t{2},
                                                              std::size_t{3}, std::size_t{7},
                                                              rt::TextFile::kDefaultBufferSize)),
                         LineRuleName);

class LineRuleFile : public ::testing::Test {
protected:
    TestFolder folder_;
};

TEST_F(LineRuleFile, AlreadyConvertedScriptGainsOneLfEachTime)
{
    const std::string once = Convert("a\r\nb", 7, 7);
    ASSERT_EQ(once, "a\nb\n");
    EXPECT_EQ(Convert(once, 7, 7), "a\nb\n\n");
}

TEST_F(LineRuleFile, NoLineIsLostPastTenThousand)
{
    std::string script, expected;
    for (int i = 1; i <= 10001; ++i) {
        script += "line " + std::to_string(i) + "\r\n";
        expected += "line " + std::to_string(i) + "\n";
    }
    EXPECT_EQ(Convert(script, rt::TextFile::kDefaultBufferSize, rt::TextFile::kDefaultBufferSize),
              expected);
}

TEST_F(LineRuleFile, LineLongerThanEveryBufferComesThroughWhole)
{
    const std::string line(100000, 'x');
    EXPECT_EQ(Convert(line + "\r\n" + line, 4096, 1000), line + "\n" + line + "\n");
}

TEST_F(LineRuleFile, ReaderAnswersAtEndAndReadLineAsTheLineRuleSays)
{
    WriteFile("in", "one\r\ntwo\rthree\nfour\r\n\x1A");
    rt::TextFile in(2);
    in.AssignFile("in");
    in.Reset();
    conv::LineReader reader(in);
    std::vector<std::string> lines;
    while (!reader.AtEnd())
        lines.push_back(reader.ReadLine());
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three\nfour"}));
    // The SUB is never consumed: the reader stays at the end.
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_EQ(reader.ReadLine(), "");
    EXPECT_TRUE(reader.AtEnd());
}

struct SubCase {
    const char *name;
    std::string script;
    std::optional<std::uint64_t> offset; // of a SUB with bytes behind it
};

class SubBeforeEnd : public ::testing::TestWithParam<SubCase> {
protected:
    TestFolder folder_;
};

TEST_P(SubBeforeEnd, IsFoundWithItsOffset)
{
    WriteFile("in", GetParam().script);
    rt::TextFile in(2);
    in.AssignFile("in");
    in.Reset();
    rt::TextFile out;
    out.AssignFile("out");
    out.Rewrite();
    conv::LineReader reader(in);
    conv::CopyLinesWithLf(reader, out);
    EXPECT_EQ(reader.SubBeforeEnd(), GetParam().offset);
}

INSTANTIATE_TEST_SUITE_P(Cases, SubBeforeEnd,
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
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
