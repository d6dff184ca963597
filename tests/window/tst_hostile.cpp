// Folders a user might really have, run through the window's real list and button. Offscreen.
#include "Unit1.h"
#include "WindowTest.h"

#include "ConvertScript.h"
#include "Files.h"
#include "TempFolder.h"

#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace window_test;
using testsupport::Difference;
using testsupport::Exists;
using testsupport::Printable;
using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::WriteFile;

namespace {

// Where an entry lives: in the folder the window lists, or in a folder beside it that links
// lead to (a file there is one the program has no business touching).
enum class Place { Here, Outside };

enum class Kind { File, Fifo, Folder, Symlink, HardLink, Absent };

// One entry of a folder: what a row makes before the click, or what it expects after it.
struct Entry {
    Place place = Place::Here;
    std::string name;
    Kind kind = Kind::File;
    std::string bytes; // File
    mode_t mode = 0644; // permission bits: File, Fifo, Folder
    nlink_t links = 0; // File after the click: its link count; 0 leaves it unchecked
    Place targetPlace = Place::Here; // Symlink, HardLink
    std::string target; // Symlink: what it leads to; HardLink: the name it shares a file with
};
using Entries = std::vector<Entry>;

Entry File(std::string name, std::string bytes, mode_t mode, nlink_t links = 0)
{
    return {Place::Here, std::move(name), Kind::File, std::move(bytes), mode, links, {}, {}};
}
Entry Fifo(std::string name, mode_t mode)
{
    return {Place::Here, std::move(name), Kind::Fifo, {}, mode, 0, {}, {}};
}
Entry Folder(std::string name, mode_t mode)
{
    return {Place::Here, std::move(name), Kind::Folder, {}, mode, 0, {}, {}};
}
Entry Symlink(std::string name, Place targetPlace, std::string target)
{
    return {Place::Here, std::move(name), Kind::Symlink, {}, 0, 0, targetPlace, std::move(target)};
}
Entry HardLink(std::string name, std::string existing)
{
    return {Place::Here, std::move(name), Kind::HardLink,     {}, 0,
            0,           Place::Here,     std::move(existing)};
}
Entry Absent(std::string name)
{
    return {Place::Here, std::move(name), Kind::Absent, {}, 0, 0, {}, {}};
}
Entry Outside(Entry entry)
{
    entry.place = Place::Outside;
    return entry;
}

// A script's text with CR line ends of every kind, and that text as the conversion must
// write it. Lines differ in length, so that a lost, doubled or shifted line shows.
struct Text {
    std::string crlf;
    std::string lf;
};

Text Lines(int count, bool lastLineEnded)
{
    Text text;
    for (int i = 1; i <= count; ++i) {
        const std::string line = "echo " + std::to_string(i) + std::string(i % 7, '.');
        text.crlf += line;
        text.lf += line;
        if (i == count && !lastLineEnded) {
            text.lf += '\n'; // the conversion ends the last line too
            break;
        }
        text.crlf += i % 5 == 0 ? "\r" : "\r\n"; // now and then an old Mac line end
        text.lf += '\n';
    }
    return text;
}

const Text kSmall{"#!/bin/sh\r\necho ok\r\n", "#!/bin/sh\necho ok\n"};

// A name in the quotes of a failure message, unprintable bytes escaped. Appended piece by
// piece: GCC 12 warns (-Wrestrict, a false alarm) on "«" + std::string&& in a Release build.
std::string Quoted(const std::string &name)
{
    std::string quoted("«");
    quoted += Printable(name);
    quoted += "»";
    return quoted;
}

class Places {
public:
    explicit Places(std::string outside) : outside_(std::move(outside)) {}
    std::string Path(Place place, const std::string &name) const
    {
        return place == Place::Outside ? outside_ + "/" + name : name;
    }
    std::string Path(const Entry &e) const { return Path(e.place, e.name); }
    const std::string &OutsideFolder() const { return outside_; }

private:
    std::string outside_;
};

void Make(const Entry &e, const Places &places)
{
    const std::string path = places.Path(e);
    switch (e.kind) {
    case Kind::File:
        WriteFile(path, e.bytes, e.mode);
        break;
    case Kind::Fifo:
        ::mkfifo(path.c_str(), e.mode);
        ::chmod(path.c_str(), e.mode);
        break;
    case Kind::Folder:
        ::mkdir(path.c_str(), e.mode);
        ::chmod(path.c_str(), e.mode);
        break;
    case Kind::Symlink:
        (void)::symlink(places.Path(e.targetPlace, e.target).c_str(), path.c_str());
        break;
    case Kind::HardLink:
        ::link(places.Path(e.targetPlace, e.target).c_str(), path.c_str());
        break;
    case Kind::Absent:
        break;
    }
}

// How the entry differs from its description, or nothing.
std::string Mismatch(const Entry &e, const Places &places)
{
    const std::string path = places.Path(e);
    const std::string what = Quoted(path) + " ";
    struct stat st {};
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    if (e.kind == Kind::Absent)
        return exists ? what + "is there" : "";
    if (!exists)
        return what + "is missing";
    const auto bits = static_cast<mode_t>(st.st_mode & 07777);
    const auto wrongMode = [&] {
        char text[64];
        std::snprintf(text, sizeof text, "has mode %04o, expected %04o", unsigned(bits),
                      unsigned(e.mode));
        return what + text;
    };
    switch (e.kind) {
    case Kind::File: {
        if (!S_ISREG(st.st_mode))
            return what + "is not a regular file";
        if (bits != e.mode)
            return wrongMode();
        if (e.links != 0 && st.st_nlink != e.links)
            return what + "has " + std::to_string(st.st_nlink) + " links, expected "
                + std::to_string(e.links);
        const std::string bytes = ReadFile(path);
        return bytes == e.bytes ? "" : what + Difference(bytes, e.bytes);
    }
    case Kind::Fifo:
        if (!S_ISFIFO(st.st_mode))
            return what + "is not a named pipe";
        return bits == e.mode ? "" : wrongMode();
    case Kind::Folder:
        if (!S_ISDIR(st.st_mode))
            return what + "is not a folder";
        return bits == e.mode ? "" : wrongMode();
    case Kind::Symlink: {
        if (!S_ISLNK(st.st_mode))
            return what + "is not a symbolic link";
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(path, ec).string();
        const std::string expected = places.Path(e.targetPlace, e.target);
        return target == expected ? "" : what + "leads to " + Quoted(target);
    }
    case Kind::HardLink: {
        struct stat other {};
        if (::lstat(places.Path(e.targetPlace, e.target).c_str(), &other) != 0
            || other.st_ino != st.st_ino || other.st_dev != st.st_dev)
            return what + "is not a link of " + Quoted(e.target);
        return "";
    }
    case Kind::Absent:
        break;
    }
    return "";
}

// The first entry that differs from its description, then any name in the two folders that
// no entry describes (a stray working file, a backup, a copy): or nothing.
std::string FolderMismatch(const Entries &entries, const Places &places)
{
    std::set<std::string> here, outside;
    for (const Entry &e : entries) {
        if (const std::string problem = Mismatch(e, places); !problem.empty())
            return problem;
        if (e.kind != Kind::Absent && e.name.find('/') == std::string::npos)
            (e.place == Place::Here ? here : outside).insert(e.name);
    }
    for (const auto &[folder, expected] :
         {std::pair{std::string("."), &here}, std::pair{places.OutsideFolder(), &outside}}) {
        for (const auto &found : std::filesystem::directory_iterator(folder)) {
            const std::string name = found.path().filename().string();
            if (!expected->count(name))
                return Quoted(name) + " was not expected in " + folder;
        }
    }
    return "";
}

// Lets a reader that waits on a named pipe go on, should the click not come back within a
// generous time: the pipe is opened for writing and closed again, so that the reader's open
// returns and its read sees the end. The test then fails instead of hanging.
class PipeWatchdog {
public:
    explicit PipeWatchdog(std::string path) : path_(std::move(path))
    {
        thread_ = std::thread([this] { Watch(); });
    }
    ~PipeWatchdog()
    {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    PipeWatchdog(const PipeWatchdog &) = delete;
    PipeWatchdog &operator=(const PipeWatchdog &) = delete;
    bool Fired() const { return fired_; }

private:
    void Watch()
    {
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, std::chrono::seconds(5), [this] { return stop_; }))
            return;
        while (!wake_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stop_; })) {
            // Non-blocking: with no reader it fails at once, and the watch goes on.
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                fired_ = true;
                ::close(fd);
            }
        }
    }

    std::string path_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

// The list's row that holds name, or -1.
int RowOf(const TForm1 &form, const std::string &name)
{
    for (int row = 0; row < RowCount(form); ++row)
        if (NameAt(form, row) == name)
            return row;
    return -1;
}

} // namespace

Q_DECLARE_METATYPE(Entries)

class TestHostile : public QObject {
    Q_OBJECT

private slots:
    void folder_data();
    void folder();
};

void TestHostile::folder_data()
{
    QTest::addColumn<Entries>("before");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("converts");
    QTest::addColumn<Entries>("after");
    QTest::addColumn<QStringList>("reportMentions");

    const auto converts
        = [](const char *tag, const std::string &name, const Text &text, mode_t mode) {
              QTest::newRow(tag) << Entries{File(name, text.crlf, mode)}
                                 << QByteArray::fromStdString(name) << true
                                 << Entries{File(name, text.lf, mode)} << QStringList{};
          };
    converts("name: bytes that are not UTF-8", "\xFF\xFE script \x80\xC3(.cgi", kSmall, 0755);
    converts("name: a newline and a CR", "two\nlines\r.cgi", kSmall, 0755);
    converts("name: a leading dash", "-rf.cgi", kSmall, 0755);
    converts("name: spaces and quotes", " it's \"my\" `cgi` $HOME\\.cgi", kSmall, 0750);
    std::string longest;
    for (int i = 0; i < 125; ++i)
        longest += "\xD1\x84"; // Cyrillic: two bytes each
    longest += "a.cgi";
    QVERIFY(longest.size() == 255);
    converts("name: 255 bytes", longest, kSmall, 0700);

    QTest::newRow("a named pipe p.cgi")
        << Entries{Fifo("p.cgi", 0644)} << QByteArray("p.cgi") << false
        << Entries{Fifo("p.cgi", 0644)} << QStringList{"«p.cgi»", "FIFO"};

    QTest::newRow("my-temp.cgi planted: a link to a file outside")
        << Entries{File("a.cgi", kSmall.crlf, 0755), Outside(File("victim.txt", "keep\r\n", 0644)),
                   Symlink(conv::kWorkingFileName, Place::Outside, "victim.txt")}
        << QByteArray("a.cgi") << true
        << Entries{File("a.cgi", kSmall.lf, 0755), Outside(File("victim.txt", "keep\r\n", 0644)),
                   Absent(conv::kWorkingFileName)}
        << QStringList{};

    const std::string inside = std::string(conv::kWorkingFileName) + "/inside.txt";
    const Entries plantedFolder{File("a.cgi", kSmall.crlf, 0755),
                                Folder(conv::kWorkingFileName, 0755),
                                File(inside, "mine\r\n", 0644)};
    QTest::newRow("my-temp.cgi planted: a folder")
        << plantedFolder << QByteArray("a.cgi") << false << plantedFolder
        << QStringList{"«a.cgi»", "«my-temp.cgi»"};

    // Renamed over, the script becomes a new file: the other name keeps the old one.
    QTest::newRow("a hard-linked script")
        << Entries{File("a.cgi", kSmall.crlf, 0755), HardLink("other-name.cgi", "a.cgi")}
        << QByteArray("a.cgi") << true
        << Entries{File("a.cgi", kSmall.lf, 0755, 1), File("other-name.cgi", kSmall.crlf, 0755, 1)}
        << QStringList{};

    QTest::newRow("a symlinked script")
        << Entries{Outside(File("real.cgi", kSmall.crlf, 0750)),
                   Symlink("link.cgi", Place::Outside, "real.cgi")}
        << QByteArray("link.cgi") << true
        << Entries{Outside(File("real.cgi", kSmall.crlf, 0750)), File("link.cgi", kSmall.lf, 0750)}
        << QStringList{};

    // A compiled program holds SUB bytes with more behind them; /bin/true does early on.
    const std::string program = ReadFile("/bin/true");
    QVERIFY2(program.rfind("\x7F"
                           "ELF",
                           0)
                     == 0
                 && program.find('\x1A') < 4096,
             "/bin/true is not an ELF file with a 0x1A byte in its first 4 KiB");
    QTest::newRow("an ELF program prog.cgi")
        << Entries{File("prog.cgi", program, 0755)} << QByteArray("prog.cgi") << false
        << Entries{File("prog.cgi", program, 0755)} << QStringList{"«prog.cgi»", "0x1A"};

    converts("10,001 lines, the last without a line end", "long.cgi", Lines(10'001, false), 0755);
    converts("2,000,000 lines", "huge.cgi", Lines(2'000'000, true), 0755);
}

void TestHostile::folder()
{
    QFETCH(Entries, before);
    QFETCH(QByteArray, script);
    QFETCH(bool, converts);
    QFETCH(Entries, after);
    QFETCH(QStringList, reportMentions);

    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    const Places places(outside.path().toStdString());
    TempFolder folder;
    for (const Entry &e : before)
        Make(e, places);
    const std::string setup = FolderMismatch(before, places);
    QVERIFY2(setup.empty(), ("setup: " + setup).c_str());

    const auto form = ShowForm();
    const int row = RowOf(*form, script.toStdString());
    QVERIFY2(row >= 0, "the script is not listed");
    SetCurrentRow(*form, row);
    QCOMPARE(CurrentRow(*form), row);

    std::vector<std::unique_ptr<PipeWatchdog>> watchdogs;
    for (const Entry &e : before)
        if (e.kind == Kind::Fifo)
            watchdogs.push_back(std::make_unique<PipeWatchdog>(places.Path(e)));
    BoxCloser closer;
    QTest::mouseClick(Button(*form), Qt::LeftButton);
    for (const auto &watchdog : watchdogs)
        QVERIFY2(!watchdog->Fired(), "the click waited on a named pipe");
    watchdogs.clear();

    const std::string state = FolderMismatch(after, places);
    QVERIFY2(state.empty(), state.c_str());
    bool plantsWorkingFile = false;
    for (const Entry &e : after)
        plantsWorkingFile |= e.place == Place::Here && e.name == conv::kWorkingFileName;
    if (!plantsWorkingFile)
        QVERIFY2(!Exists(conv::kWorkingFileName), "the working file was left behind");

    const Report &report = closer.Seen();
    const QPushButton &button = *Button(*form);
    const QColor textColor = button.palette().color(QPalette::ButtonText);
    if (converts) {
        QVERIFY2(!report.shown, qPrintable("unexpected report: " + report.text));
        QCOMPARE(button.text(), QString("ГОТОВО!"));
        QCOMPARE(textColor, QColor(Qt::red));
    } else {
        QVERIFY2(report.shown, "a failure must be reported");
        QCOMPARE(report.icon, QMessageBox::Critical);
        QCOMPARE(report.title, QString("cgi-lf"));
        QCOMPARE(report.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        for (const QString &mention : reportMentions)
            QVERIFY2(report.text.contains(mention),
                     qPrintable("the report does not mention " + mention + ": " + report.text));
        QCOMPARE(button.text(), QString("Убрать chr(13) из CGI"));
        QCOMPARE(textColor, QColor(Qt::black));
    }
    QVERIFY(button.isEnabled());
    QVERIFY(form->isVisible());
    QCOMPARE(CurrentRow(*form), row);
}

QTEST_MAIN(TestHostile)

#include "tst_hostile.moc"
