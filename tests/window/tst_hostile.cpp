// A hostile folder through the window's real list and button: a script whose name is no text
// converts by its exact bytes, and a named pipe named like a script is refused without the
// window waiting on it. What the conversion does with every other odd entry (links, a planted
// working file, a program, read-only scripts, long scripts) is tested where it is done, in
// tst_convertscript and tst_linecopy. Offscreen.
#include "Unit1.h"
#include "WindowTest.h"

#include "Files.h"
#include "TempFolder.h"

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
using testsupport::Printable;
using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::WriteFile;

namespace {

enum class Kind { File, Fifo };

// One entry of the folder: what a row makes before the click, or what it expects after it.
struct Entry {
    std::string name;
    Kind kind = Kind::File;
    std::string bytes; // File
    mode_t mode = 0644; // permission bits
};
using Entries = std::vector<Entry>;

Entry File(std::string name, std::string bytes, mode_t mode)
{
    return {std::move(name), Kind::File, std::move(bytes), mode};
}
Entry Fifo(std::string name, mode_t mode) { return {std::move(name), Kind::Fifo, {}, mode}; }

// A script's text, and that text as the conversion must write it.
struct Text {
    std::string crlf;
    std::string lf;
};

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

// Makes the entry; false where the system would not.
bool Make(const Entry &e)
{
    switch (e.kind) {
    case Kind::File:
        WriteFile(e.name, e.bytes, e.mode);
        return true;
    case Kind::Fifo:
        return ::mkfifo(e.name.c_str(), e.mode) == 0 && ::chmod(e.name.c_str(), e.mode) == 0;
    }
    return false;
}

// How the entry differs from its description, or nothing.
std::string Mismatch(const Entry &e)
{
    const std::string what = Quoted(e.name) + " ";
    struct stat st {};
    if (::lstat(e.name.c_str(), &st) != 0)
        return what + "is missing";
    const auto bits = static_cast<mode_t>(st.st_mode & 07777);
    if (bits != e.mode) {
        char text[64];
        (void)std::snprintf(text, sizeof text, "has mode %04o, expected %04o", unsigned(bits),
                            unsigned(e.mode));
        return what + text;
    }
    switch (e.kind) {
    case Kind::File: {
        if (!S_ISREG(st.st_mode))
            return what + "is not a regular file";
        const std::string bytes = ReadFile(e.name);
        return bytes == e.bytes ? "" : what + Difference(bytes, e.bytes);
    }
    case Kind::Fifo:
        return S_ISFIFO(st.st_mode) ? "" : what + "is not a named pipe";
    }
    return "";
}

// The first entry that differs from its description, then any name in the folder that no
// entry describes (a stray working file, a backup, a copy): or nothing.
std::string FolderMismatch(const Entries &entries)
{
    std::set<std::string> expected;
    for (const Entry &e : entries) {
        if (std::string problem = Mismatch(e); !problem.empty())
            return problem;
        expected.insert(e.name);
    }
    for (const auto &found : std::filesystem::directory_iterator(".")) {
        const std::string name = found.path().filename().string();
        if (!expected.count(name))
            return Quoted(name) + " was not expected";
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

    // Bytes that are no UTF-8, a newline and a CR: the list shows escapes, the button takes
    // the folder's own bytes.
    const std::string odd = "\xFF\xFE two\nlines\r.cgi";
    QTest::newRow("converts: a name of bytes that are no text, a newline and a CR")
        << Entries{File(odd, kSmall.crlf, 0755)} << QByteArray::fromStdString(odd) << true
        << Entries{File(odd, kSmall.lf, 0755)} << QStringList{};

    QTest::newRow("refused: a named pipe p.cgi")
        << Entries{Fifo("p.cgi", 0644)} << QByteArray("p.cgi") << false
        << Entries{Fifo("p.cgi", 0644)} << QStringList{"«p.cgi»", "FIFO"};
}

void TestHostile::folder()
{
    QFETCH(Entries, before);
    QFETCH(QByteArray, script);
    QFETCH(bool, converts);
    QFETCH(Entries, after);
    QFETCH(QStringList, reportMentions);

    TempFolder folder;
    for (const Entry &e : before)
        QVERIFY2(Make(e), ("cannot make " + Quoted(e.name)).c_str());
    const std::string setup = FolderMismatch(before);
    QVERIFY2(setup.empty(), ("setup: " + setup).c_str());

    const auto form = ShowForm();
    const int row = RowOf(*form, script.toStdString());
    QVERIFY2(row >= 0, "the script is not listed");
    SetCurrentRow(*form, row);
    QCOMPARE(CurrentRow(*form), row);

    std::vector<std::unique_ptr<PipeWatchdog>> watchdogs;
    for (const Entry &e : before)
        if (e.kind == Kind::Fifo)
            watchdogs.push_back(std::make_unique<PipeWatchdog>(e.name));
    BoxCloser closer;
    QTest::mouseClick(Button(*form), Qt::LeftButton);
    for (const auto &watchdog : watchdogs)
        QVERIFY2(!watchdog->Fired(), "the click waited on a named pipe");
    watchdogs.clear();

    // The working file left behind would show here too, as a name not expected.
    const std::string state = FolderMismatch(after);
    QVERIFY2(state.empty(), state.c_str());

    const Report &report = closer.Seen();
    const QPushButton &button = *Button(*form);
    const QColor textColor = button.palette().color(QPalette::ButtonText);
    if (converts) {
        QVERIFY2(!report.shown, qPrintable("unexpected report: " + report.text));
        QCOMPARE(button.text(), QString("ГОТОВО!"));
        QCOMPARE(textColor, QColor(0xC0, 0, 0));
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
