// cgi-lf-convert as a user on a server runs it: a table of calls, each with the scripts it finds,
// its exit status, its lines on the standard output and error, and the scripts it leaves.
#include "CaseName.h"
#include "Files.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef CGI_LF_CONVERT
#error "CGI_LF_CONVERT must name the cgi-lf-convert program"
#endif

using namespace testsupport;

namespace {

// Runs the real program through the shell once per table row and checks it from outside, by exit
// status, captured streams and the folder left behind. A row's files are written into a fresh
// temporary folder, and the program starts in its subfolder sub, so names in the table are
// relative to the folder above while the arguments are relative to sub. The folder must be entered
// before any file is written, because every path here is relative. The help call has a test of its
// own, as it needs no scripts.
struct File {
    std::string name;
    std::string text;
    // The execute bits are on by default so that a row draws the note about a missing right to
    // execute only when it asks for it, as w.cgi does with 0644.
    mode_t mode = 0755;
};

struct CallCase {
    const char *name;
    std::vector<File> before;
    // Pasted unquoted after the program's name, so the shell splits it at spaces: "a.cgi
    // missing.cgi b.cgi" gives three arguments.
    std::string args; // for the shell
    int status;
    std::string out;
    std::string err;
    // Matched by name against before; an entry whose name is not there is never looked at.
    std::vector<File> after; // the texts left; a file not named here is as it was
};

void PrintTo(const CallCase &c, std::ostream *os) { *os << c.name; }

class Call : public ::testing::TestWithParam<CallCase> {
protected:
    // Built before the test body and destroyed after it, so each row starts in an empty current
    // folder.
    TempFolder folder_;
};

TEST_P(Call, ExitsAndSaysWhatItDid)
{
    const CallCase &c = GetParam();
    ::mkdir("sub", 0755);
    ::mkdir("sub/other", 0755);
    for (const File &f : c.before)
        WriteFile(f.name, f.text, f.mode);
    // The output files go one level up, out of the folder the program works in. Input from
    // /dev/null keeps a program that reads it from waiting.
    const std::string command = std::string("'") + CGI_LF_CONVERT + "' " + c.args
        + " >../out.txt 2>../err.txt </dev/null";
    // The cd happens in the child shell, so the test's own relative paths still start at the
    // temporary folder.
    const int wait = std::system(("cd sub && " + command).c_str());
    // WEXITSTATUS means something only after a normal exit, so the test stops here otherwise.
    ASSERT_TRUE(WIFEXITED(wait)) << command;
    EXPECT_EQ(WEXITSTATUS(wait), c.status);
    EXPECT_EQ(ReadFile("out.txt"), c.out);
    EXPECT_EQ(ReadFile("err.txt"), c.err);
    for (const File &f : c.before) {
        std::string expected = f.text;
        for (const File &a : c.after)
            if (a.name == f.name)
                expected = a.text;
        EXPECT_EQ(ReadFile(f.name), expected) << f.name;
        // The mode must be the one from before even when the text changed. The mode of an after
        // entry is ignored: w.cgi is compared with 0644, though its after entry holds the default
        // 0755.
        EXPECT_EQ(ModeOf(f.name) & 07777, f.mode) << f.name;
    }
    // Nothing else in the three folders: no working file left behind.
    std::vector<std::string> expected = {"err.txt", "out.txt", "sub", "sub/other"};
    for (const File &f : c.before)
        expected.push_back(f.name);
    std::vector<std::string> found;
    // The prefix is put back on each name, so a.cgi found in sub/ becomes sub/a.cgi, as the table
    // spells it.
    for (const std::string folder : {"", "sub/", "sub/other/"})
        for (const std::string &name : Entries(folder.empty() ? "." : folder))
            found.push_back(folder + name);
    // Both lists are sorted so that only their contents count, not the order of listing.
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
}

const std::string kCrlf = "#!/bin/sh\r\necho ok\r\n";
const std::string kLf = "#!/bin/sh\necho ok\n";
const std::string kUsage = "Справка: cgi-lf-convert --help\n";

// Status 1 means some file failed, though the others are still converted; 2 means a wrong call. In
// DashNameIsAnUnknownOption a.cgi does not exist, yet no error mentions it: options are checked
// before any file is opened. The bytes in NotAText are split into two literals because \x1Ab would
// be read as one escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, Call,
    ::testing::Values(
        CallCase{"Converted",
                 {{"sub/a.cgi", kCrlf}},
                 "a.cgi",
                 0,
                 "«a.cgi»: ГОТОВО!\n",
                 "",
                 {{"sub/a.cgi", kLf}}},
        CallCase{"AlreadyRight",
                 {{"sub/a.cgi", kLf}},
                 "a.cgi",
                 0,
                 "«a.cgi»: уже в порядке, не изменён.\n",
                 "",
                 {}},
        CallCase{"SeveralOneMissing",
                 {{"sub/a.cgi", kCrlf}, {"sub/b.cgi", kLf}},
                 "a.cgi missing.cgi b.cgi",
                 1,
                 "«a.cgi»: ГОТОВО!\n«b.cgi»: уже в порядке, не изменён.\n",
                 "Не удалось открыть «missing.cgi» для чтения: нет такого файла или каталога. "
                 "Файл «missing.cgi» не изменён.\n",
                 {{"sub/a.cgi", kLf}}},
        CallCase{"ReadOnlyRefusedEvenForRoot",
                 {{"sub/r.cgi", kCrlf, 0555}},
                 "r.cgi",
                 1,
                 "",
                 "Не удалось заменить «r.cgi»: доступ запрещён (файл только для чтения). Файл "
                 "«r.cgi» не изменён.\n",
                 {}},
        CallCase{"NotAText",
                 {{"sub/bin.cgi",
                   "a\x1A"
                   "b"}},
                 "bin.cgi",
                 1,
                 "",
                 "Нельзя преобразовать «bin.cgi»: в нём есть байт конца текста (0x1A) по смещению "
                 "1, а за ним ещё данные, так что это не текстовый сценарий (возможно, "
                 "скомпилированная программа). Файл «bin.cgi» не изменён.\n",
                 {}},
        CallCase{"PathsInOtherFolders",
                 {{"sub/other/a.cgi", kCrlf}, {"up.cgi", kCrlf}},
                 "other/a.cgi ../up.cgi",
                 0,
                 "«other/a.cgi»: ГОТОВО!\n«../up.cgi»: ГОТОВО!\n",
                 "",
                 {{"sub/other/a.cgi", kLf}, {"up.cgi", kLf}}},
        CallCase{"DashNameAfterDoubleDash",
                 {{"sub/-x.cgi", kCrlf}},
                 "-- -x.cgi",
                 0,
                 "«-x.cgi»: ГОТОВО!\n",
                 "",
                 {{"sub/-x.cgi", kLf}}},
        CallCase{"DashNameIsAnUnknownOption",
                 {{"sub/-x.cgi", kCrlf}},
                 "a.cgi -x.cgi",
                 2,
                 "",
                 "cgi-lf-convert: неизвестный ключ «-x.cgi». " + kUsage,
                 {}},
        CallCase{"NoFile", {}, "", 2, "", "cgi-lf-convert: не указан ни один файл. " + kUsage, {}},
        CallCase{"OnlyDoubleDash",
                 {},
                 "--",
                 2,
                 "",
                 "cgi-lf-convert: не указан ни один файл. " + kUsage,
                 {}},
        CallCase{"HelpAfterDoubleDashIsAName",
                 {},
                 "-- --help",
                 1,
                 "",
                 "Не удалось открыть «--help» для чтения: нет такого файла или каталога. Файл "
                 "«--help» не изменён.\n",
                 {}},
        CallCase{"NotesOnTheErrorStreamStillSuccess",
                 {{"sub/w.cgi", "#!C:\\Perl\\bin\\perl.exe\r\nprint 1;\r\n", 0644}},
                 "w.cgi",
                 0,
                 "«w.cgi»: ГОТОВО!\n",
                 "«w.cgi»: строка #! указывает на «C:\\Perl\\bin\\perl.exe» — на этом сервере "
                 "такой программы нет; укажите путь вроде /usr/bin/perl.\nУ файла «w.cgi» нет "
                 "права на выполнение: веб-сервер его не запустит (chmod +x).\n",
                 {{"sub/w.cgi", "#!C:\\Perl\\bin\\perl.exe\nprint 1;\n"}}}),
    CaseName());

TEST(Help, SaysHowToCallAndExitsZero)
{
    TempFolder folder;
    const int wait = std::system((std::string("'") + CGI_LF_CONVERT + "' --help >out.txt").c_str());
    ASSERT_TRUE(WIFEXITED(wait));
    EXPECT_EQ(WEXITSTATUS(wait), 0);
    const std::string out = ReadFile("out.txt");
    // Without a line break find gives npos, and substr then takes the whole text.
    EXPECT_EQ(out.substr(0, out.find('\n')), "Использование: cgi-lf-convert [--] ФАЙЛ...");
    EXPECT_NE(
        out.find("Код выхода: 0 — все файлы преобразованы или уже были в порядке, 1 — хотя бы"),
        out.npos);
}

} // namespace
