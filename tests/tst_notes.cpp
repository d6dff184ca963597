// What a conversion makes of a script's first line, and what it notes besides: a table of first
// lines and modes, converted on a real folder, with the notes in their own words.
#include "CaseName.h"
#include "ConvertScript.h"
#include "Files.h"
#include "ScriptNotes.h"
#include "SysOverride.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

using namespace testsupport;

namespace {

using Notes = std::vector<std::string>;

// Each case is one file written into a temporary folder, converted with ConvertScript and then
// passed to ScriptNotes. The single parameterised test compares the return value, the bytes, the
// mode and the notes in that order, so the notes it sees are those of the converted file, not of
// the text first written. Two tests stand outside the table: one makes the replaceable read call
// give a byte at a time, the other asks for the notes of a missing file and of a link.
struct FirstLineCase {
    const char *name;
    std::string script; // the file's name
    std::string text;
    mode_t mode;
    // The return value expected of ConvertScript. It is false where the text has no CR and no mark
    // before "#!", and converted then equals text.
    bool rewritten;
    std::string converted;
    // Compared as a vector, so the order counts: the note on the #! line comes before the one on
    // the mode.
    Notes notes;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FirstLineCase. Without it a failed case would be printed as a dump of the struct's bytes.
void PrintTo(const FirstLineCase &c, std::ostream *os) { *os << c.name; }

class FirstLine : public ::testing::TestWithParam<FirstLineCase> {
protected:
    // GoogleTest builds a new fixture for each case, so nearly all of them can use the name
    // hello.cgi without meeting a file left by another.
    TempFolder folder_;
};

TEST_P(FirstLine, IsConvertedAndNoted)
{
    const FirstLineCase &c = GetParam();
    WriteFile(c.script, c.text, c.mode);
    EXPECT_EQ(conv::ConvertScript(c.script), c.rewritten);
    EXPECT_EQ(ReadFile(c.script), c.converted);
    // The mask drops the file type bits that stat keeps in the same field and leaves the
    // permission, set-id and sticky bits.
    EXPECT_EQ(ModeOf(c.script) & 07777, c.mode) << "the mode is the user's: never changed";
    EXPECT_EQ(conv::ScriptNotes(c.script), c.notes);
}

const std::string kBody = "print 1;\r\n";
const std::string kBodyLf = "print 1;\n";
// The name hello.cgi is part of the text, so a case that expects this note must use that script
// name. The path advised is built from the program's own name: perl.exe gives /usr/bin/perl, and
// Python.exe in another case gives /usr/bin/python, in lower case.
const std::string kPerlExeNote
    = "«hello.cgi»: строка #! указывает на «C:\\Perl\\bin\\perl.exe» — на "
      "этом сервере такой программы нет; укажите путь вроде /usr/bin/perl.";
// Expected when the file begins with "#!" and has no execute bit at all: 0644 and 0600 earn it,
// while 0700 and 0601 do not, one bit for anyone being enough. A file of mode 0644 without a #!
// line gets no note.
const std::string kModeNote
    = "У файла «hello.cgi» нет права на выполнение: веб-сервер его не запустит (chmod +x).";

// The three-byte mark goes only where "#!" follows it; before other text it stays, though the line
// ends still change. A drive letter, backslashes or an .exe ending in any case make the program a
// Windows one, but an .exe among the arguments does not, as "env wine app.exe" shows. Blanks
// inside the path belong to it: "C:\Program Files\Python\Python.exe -u" is quoted up to .exe,
// without the -u. Backslashes are quoted as they stand, while the byte E9 is shown as \xE9.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstLine,
    ::testing::Values(
        FirstLineCase{"MarkBeforeShebangRemoved",
                      "hello.cgi",
                      "\xEF\xBB\xBF#!/usr/bin/perl\r\n" + kBody,
                      0755,
                      true,
                      "#!/usr/bin/perl\n" + kBodyLf,
                      {}},
        FirstLineCase{"MarkBeforeShebangAloneIsAChange",
                      "hello.cgi",
                      "\xEF\xBB\xBF#!/usr/bin/perl\n" + kBodyLf,
                      0755,
                      true,
                      "#!/usr/bin/perl\n" + kBodyLf,
                      {}},
        FirstLineCase{"MarkBeforeOtherTextKept",
                      "hello.cgi",
                      "\xEF\xBB\xBFprint 1;\r\n",
                      0644,
                      true,
                      "\xEF\xBB\xBFprint 1;\n",
                      {}},
        FirstLineCase{"WindowsPerlExe",
                      "hello.cgi",
                      "#!C:\\Perl\\bin\\perl.exe\r\n" + kBody,
                      0755,
                      true,
                      "#!C:\\Perl\\bin\\perl.exe\n" + kBodyLf,
                      {kPerlExeNote}},
        FirstLineCase{"WindowsPerlExeAlreadyLf",
                      "hello.cgi",
                      "#!C:\\Perl\\bin\\perl.exe\n" + kBodyLf,
                      0755,
                      false,
                      "#!C:\\Perl\\bin\\perl.exe\n" + kBodyLf,
                      {kPerlExeNote}},
        FirstLineCase{"DriveWithSlashes",
                      "hello.cgi",
                      "#!c:/perl/bin/perl -w\r\n" + kBody,
                      0755,
                      true,
                      "#!c:/perl/bin/perl -w\n" + kBodyLf,
                      {"«hello.cgi»: строка #! указывает на «c:/perl/bin/perl» — на этом сервере "
                       "такой программы нет; укажите путь вроде /usr/bin/perl."}},
        FirstLineCase{
            "PathWithBlanks",
            "hello.cgi",
            "#! C:\\Program Files\\Python\\Python.exe -u\r\n" + kBody,
            0755,
            true,
            "#! C:\\Program Files\\Python\\Python.exe -u\n" + kBodyLf,
            {"«hello.cgi»: строка #! указывает на «C:\\Program Files\\Python\\Python.exe» "
             "— на этом сервере такой программы нет; укажите путь вроде /usr/bin/python."}},
        FirstLineCase{"Backslashes",
                      "hello.cgi",
                      "#!\\usr\\bin\\perl\r\n",
                      0755,
                      true,
                      "#!\\usr\\bin\\perl\n",
                      {"«hello.cgi»: строка #! указывает на «\\usr\\bin\\perl» — на этом сервере "
                       "такой программы нет; укажите путь вроде /usr/bin/perl."}},
        FirstLineCase{"BackslashesBesideAnEscapedByte",
                      "hello.cgi",
                      "#!C:\\Perl\\\\\xE9\\perl.exe\r\n",
                      0755,
                      true,
                      "#!C:\\Perl\\\\\xE9\\perl.exe\n",
                      {"«hello.cgi»: строка #! указывает на «C:\\Perl\\\\\\xE9\\perl.exe» — на "
                       "этом сервере такой программы нет; укажите путь вроде /usr/bin/perl."}},
        FirstLineCase{"ExeOnAUnixPath",
                      "hello.cgi",
                      "#!/usr/bin/perl.EXE\r\n",
                      0755,
                      true,
                      "#!/usr/bin/perl.EXE\n",
                      {"«hello.cgi»: строка #! указывает на «/usr/bin/perl.EXE» — на этом сервере "
                       "такой программы нет; укажите путь вроде /usr/bin/perl."}},
        FirstLineCase{"UnixPerl",
                      "hello.cgi",
                      "#!/usr/bin/perl\r\n" + kBody,
                      0755,
                      true,
                      "#!/usr/bin/perl\n" + kBodyLf,
                      {}},
        FirstLineCase{"UnixEnvWithAnExeArgument",
                      "hello.cgi",
                      "#!/usr/bin/env wine app.exe\r\n",
                      0755,
                      true,
                      "#!/usr/bin/env wine app.exe\n",
                      {}},
        FirstLineCase{"NoShebang", "hello.cgi", "print 1;\r\n", 0644, true, "print 1;\n", {}},
        FirstLineCase{"NoShebangWindowsLater",
                      "hello.cgi",
                      "rem\r\n#!C:\\Perl\\bin\\perl.exe\r\n",
                      0644,
                      true,
                      "rem\n#!C:\\Perl\\bin\\perl.exe\n",
                      {}},
        FirstLineCase{"Mode0644",
                      "hello.cgi",
                      "#!/usr/bin/perl\r\n" + kBody,
                      0644,
                      true,
                      "#!/usr/bin/perl\n" + kBodyLf,
                      {kModeNote}},
        FirstLineCase{"Mode0755",
                      "hello.cgi",
                      "#!/usr/bin/perl\r\n" + kBody,
                      0755,
                      true,
                      "#!/usr/bin/perl\n" + kBodyLf,
                      {}},
        FirstLineCase{
            "Mode0700OwnerMayRun", "hello.cgi", "#!/bin/sh\r\n", 0700, true, "#!/bin/sh\n", {}},
        FirstLineCase{
            "Mode0601OthersMayRun", "hello.cgi", "#!/bin/sh\r\n", 0601, true, "#!/bin/sh\n", {}},
        FirstLineCase{"BothNotesInOrder",
                      "hello.cgi",
                      "#!C:\\Perl\\bin\\perl.exe\r\n",
                      0600,
                      true,
                      "#!C:\\Perl\\bin\\perl.exe\n",
                      {kPerlExeNote, kModeNote}},
        FirstLineCase{"NameShownAsInMessages",
                      "a\tb.cgi",
                      "#!/bin/sh\n",
                      0644,
                      false,
                      "#!/bin/sh\n",
                      {"У файла «a\\tb.cgi» нет права на выполнение: веб-сервер его не запустит "
                       "(chmod +x)."}}),
    CaseName());

// Reads that give a byte at a time, as a network or FUSE file system may: the opening and the
// first line are still read whole.
TEST(ScriptNotes, ShortReadsStillShowTheOpeningAndTheFirstLine)
{
    // Declared before the override, so it is destroyed after it: the override ends first, then the
    // folder goes.
    TempFolder folder;
    const ScopedSysOverride<decltype(rt::SysCalls::read)> oneByte(
        &rt::SysCalls::read, [](int fd, void *buf, size_t count) {
            // A count of zero must stay zero, or a byte would be written into a buffer with no
            // room for it. The call goes to RealSys because the replaced entry would lead back
            // into this function.
            return rt::RealSys().read(fd, buf, count == 0 ? 0 : 1);
        });
    // The mark and "#!" take five bytes, hence five reads here; code that judged the opening by
    // its first read would see EF alone and keep the mark. The text has no CR, so the true result
    // below comes from removing the mark.
    WriteFile("bom.cgi", "\xEF\xBB\xBF#!/bin/sh\necho\n", 0755);
    EXPECT_TRUE(conv::ConvertScript("bom.cgi"));
    EXPECT_EQ(ReadFile("bom.cgi"), "#!/bin/sh\necho\n");
    // This file is not converted first, so ScriptNotes has to gather the 22 bytes of the first
    // line from its own short reads.
    WriteFile("hello.cgi", "#!C:\\Perl\\bin\\perl.exe\n", 0755);
    EXPECT_EQ(conv::ScriptNotes("hello.cgi"), Notes{kPerlExeNote});
}

TEST(ScriptNotes, AScriptThatCannotBeReadGetsNone)
{
    TempFolder folder;
    EXPECT_EQ(conv::ScriptNotes("missing.cgi"), Notes{});
    // With its Windows program and mode 0644 the target would earn both notes, so an empty list
    // for the link shows that the target was not looked at.
    WriteFile("target.cgi", "#!C:\\Perl\\bin\\perl.exe\n", 0644);
    // Asserted, because a link that was never made would also give no notes and the check below
    // would pass for the wrong reason.
    ASSERT_EQ(::symlink("target.cgi", "link.cgi"), 0);
    EXPECT_EQ(conv::ScriptNotes("link.cgi"), Notes{}) << "a link is refused, never followed";
}

} // namespace
