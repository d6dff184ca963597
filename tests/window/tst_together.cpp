// The window with others in its folder: cgi-lf-convert at the same time, a signal while the
// button converts, and the folder removed under the open window. The button's conversion runs
// on a thread of its own: the folder's lock, the checks and the signals' handling are tested
// here on that path. Runs offscreen.
//
// Started as "tst_together --convert-in-window FOLDER STOP_AT named|as-it-chooses", the
// program is instead the window alone: it opens on FOLDER, presses the button once, stops
// itself when the conversion has written STOP_AT bytes, and ends, so that a test can signal a
// window in the middle of a conversion.
#include "Unit1.h"
#include "WindowTest.h"

#include "ConvertOnce.h"
#include "Files.h"
#include "SysOverride.h"
#include "TempFolder.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

using namespace window_test;
using runs::Conversion;
using runs::MakeScript;
using runs::Scratch;
using runs::Script;
using testsupport::Entries;
using testsupport::ReadFile;

namespace {

constexpr mode_t kMode = 0754;

// Runs a test's action once, inside the window's own conversion, when it has written that
// many bytes: the instant is the conversion's own, on a slow machine as on a fast one.
struct WriteHook {
    std::size_t at = 0;
    std::size_t written = 0;
    std::function<void()> action;
};
WriteHook *gHook = nullptr;

ssize_t HookedWrite(int fd, const void *data, size_t size)
{
    const ssize_t n = rt::RealSys().write(fd, data, size);
    if (n > 0 && gHook != nullptr && gHook->action) {
        gHook->written += static_cast<std::size_t>(n);
        if (gHook->written >= gHook->at) {
            const auto action = std::move(gHook->action);
            gHook->action = nullptr;
            action();
        }
    }
    return n;
}

class ScopedWriteHook {
public:
    ScopedWriteHook(std::size_t at, std::function<void()> action)
        : hook_{at, 0, std::move(action)},
          override_(&rt::SysCalls::write, HookedWrite)
    {
        gHook = &hook_;
    }
    ~ScopedWriteHook() { gHook = nullptr; }
    ScopedWriteHook(const ScopedWriteHook &) = delete;
    ScopedWriteHook &operator=(const ScopedWriteHook &) = delete;
    bool Ran() const { return !hook_.action; }

private:
    WriteHook hook_;
    testsupport::ScopedSysOverride<decltype(rt::SysCalls::write)> override_;
};

// Sets the list's current row to the script of that name.
bool Choose(TForm1 &form, const std::string &name)
{
    const int row = RowOf(form, name);
    if (row >= 0)
        SetCurrentRow(form, row);
    return row >= 0;
}

} // namespace

class TestTogether : public QObject {
    Q_OBJECT

private slots:
    void windowAndConvertOnce_data();
    void windowAndConvertOnce();
    void signalDuringTheButtonsConversion_data();
    void signalDuringTheButtonsConversion();
    void folderRemoved_data();
    void folderRemoved();
};

void TestTogether::windowAndConvertOnce_data()
{
    QTest::addColumn<bool>("sameScript");
    QTest::newRow("another script") << false;
    QTest::newRow("the same script") << true;
}

// The button converts a large script; a third of the way through its writing, cgi-lf-convert
// starts in the same folder and is held halfway through its own copy (unless it waits, or
// ends, first). Each script must end with its own text, the window's new one if it said
// "ГОТОВО!".
void TestTogether::windowAndConvertOnce()
{
    QFETCH(bool, sameScript);
    const Scratch s;
    const Script windows = MakeScript("window.cgi", std::size_t{24} << 20);
    const Script others = sameScript ? windows : MakeScript("other.cgi", std::size_t{8} << 20);
    runs::Put(s, windows, kMode);
    if (!sameScript)
        runs::Put(s, others, kMode);
    std::filesystem::current_path(s.Folder());

    const auto form = ShowForm();
    QVERIFY(Choose(*form, windows.name));
    std::unique_ptr<Conversion> other;
    ScopedWriteHook hook(windows.newText.size() / 3, [&] {
        // Held halfway, unless it waits for the window (or refuses) instead.
        other = std::make_unique<Conversion>(
            s, others.name, runs::StopAt{static_cast<long long>(others.newText.size() / 2)});
        other->WaitUntilStopped(std::chrono::seconds(1));
    });
    BoxCloser closer;
    QTest::mouseClick(Button(*form), Qt::LeftButton);
    std::filesystem::current_path("/");
    QVERIFY2(hook.Ran() && other, "the window's conversion was never seen writing");
    // The window is done and cgi-lf-convert held: the window's script holds a whole text of its
    // own now, not a file that cgi-lf-convert is still writing.
    const std::string meanwhile = ReadFile(s.In(windows.name).string());
    QVERIFY2(meanwhile == windows.newText || meanwhile == windows.oldText,
             "with cgi-lf-convert held, the window's script holds neither of its own texts");
    QCOMPARE(testsupport::ModeOf(s.In(windows.name).string()) & 07777, kMode);
    other->Finish();

    const bool windowDone = Button(*form)->text() == QStringLiteral("ГОТОВО!");
    const std::string windowText = ReadFile(s.In(windows.name).string());
    QVERIFY2(windowText == windows.newText || (!windowDone && windowText == windows.oldText),
             ("the window's script holds "
              + std::string(windowText == others.newText ? "the other script's text"
                                                         : "neither of its own texts")
              + (windowDone ? ", after ГОТОВО!" : "") + "; cgi-lf-convert: " + other->How())
                 .c_str());
    QCOMPARE(testsupport::ModeOf(s.In(windows.name).string()) & 07777, kMode);
    if (!windowDone)
        QVERIFY2(closer.Seen().shown && !closer.Seen().text.isEmpty(), "a failure unreported");
    if (!sameScript) {
        const std::string otherText = ReadFile(s.In(others.name).string());
        QVERIFY2(otherText == others.oldText || (otherText == others.newText && other->Succeeded()),
                 ("the other script holds "
                  + std::string(otherText == windows.newText ? "the window's script's text"
                                                             : "neither of its own texts")
                  + "; cgi-lf-convert: " + other->How())
                     .c_str());
    }
    QVERIFY2(other->Succeeded() || (other->Refused() && !other->Message().empty()),
             other->How().c_str());
    QVERIFY(Entries(s.Folder())
            == (sameScript ? std::vector<std::string>{"window.cgi"}
                           : std::vector<std::string>{"other.cgi", "window.cgi"}));
}

void TestTogether::signalDuringTheButtonsConversion_data()
{
    QTest::addColumn<int>("sig");
    QTest::addColumn<bool>("named");
    QTest::newRow("SIGTERM (a desktop logging out)") << int(SIGTERM) << false;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false;
    QTest::newRow("SIGINT") << int(SIGINT) << false;
    // As on btrfs, FAT and FUSE, which get no unnamed file: the working file has its hidden
    // name all along, and the signal's handling must remove it.
    QTest::newRow("SIGTERM, named working file") << int(SIGTERM) << true;
    QTest::newRow("SIGHUP, named working file") << int(SIGHUP) << true;
    QTest::newRow("SIGINT, named working file") << int(SIGINT) << true;
}

// A window whose button converts a large script gets a signal a third of the way through: the
// script stays as it was and no working file is left.
void TestTogether::signalDuringTheButtonsConversion()
{
    QFETCH(int, sig);
    QFETCH(bool, named);
    const Scratch s;
    const Script script = MakeScript("big.cgi", std::size_t{16} << 20);
    runs::Put(s, script, kMode);

    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::vector<std::string> command{self, "--convert-in-window", s.Folder().string(),
                                           std::to_string(script.newText.size() / 3),
                                           named ? "named" : "as-it-chooses"};
    Conversion window(s, command, std::nullopt, std::nullopt);
    // How() waits for the end: it is asked only once the window is not held.
    if (!window.WaitUntilStopped(std::chrono::seconds(60)))
        QFAIL(("the window did not get a third of the way: " + window.How()).c_str());
    // Delivered as the window goes on.
    window.Signal(sig);
    window.Resume();
    window.Finish();

    QVERIFY2(!window.Succeeded(), "the window went on to convert after the signal");
    QVERIFY(ReadFile(s.In(script.name).string()) == script.oldText);
    QCOMPARE(testsupport::ModeOf(s.In(script.name).string()) & 07777, kMode);
    QVERIFY2(Entries(s.Folder()) == std::vector<std::string>{"big.cgi"},
             ("left in the folder after the signal; the window: " + window.How()).c_str());
}

void TestTogether::folderRemoved_data()
{
    QTest::addColumn<bool>("madeAgain");
    QTest::newRow("removed") << false;
    QTest::newRow("removed and made again") << true;
}

// The folder the window was started in is removed (and maybe made again, with a script of the
// same name) before the button is pressed: the report says that the folder is gone, rather
// than that there is no such file, and nothing is written anywhere.
void TestTogether::folderRemoved()
{
    QFETCH(bool, madeAgain);
    testsupport::TempFolder parent;
    const std::filesystem::path folder = parent.Path() / "site";
    std::filesystem::create_directory(folder);
    testsupport::WriteFile((folder / "a.cgi").string(), "echo a\r\n", kMode);
    std::filesystem::current_path(folder);
    const auto form = ShowForm();
    QCOMPARE(NameAt(*form, 0), std::string("a.cgi"));

    (void)std::filesystem::remove_all(folder);
    if (madeAgain) {
        std::filesystem::create_directory(folder);
        testsupport::WriteFile((folder / "a.cgi").string(), "echo new\r\n", kMode);
    }
    // The window hears of the removal: a folder that is gone still lists its script.
    QTest::qWait(300);
    QCOMPARE(NameAt(*form, 0), std::string("a.cgi"));
    BoxCloser closer;
    QTest::mouseClick(Button(*form), Qt::LeftButton);
    std::filesystem::current_path(parent.Path());

    const Report &report = closer.Seen();
    QVERIFY2(report.shown, "no report");
    QCOMPARE(report.icon, QMessageBox::Critical);
    QVERIFY2(report.text.contains(QStringLiteral("каталог")), qPrintable(report.text));
    QVERIFY2(
        !report.text.contains(QStringLiteral("нет такого файла")),
        qPrintable("it says there is no such file, not that the folder is gone: " + report.text));
    QCOMPARE(Button(*form)->text(), QStringLiteral("Убрать chr(13) из CGI"));
    if (madeAgain) {
        QCOMPARE(ReadFile((folder / "a.cgi").string()), std::string("echo new\r\n"));
        QVERIFY(Entries(folder) == std::vector<std::string>{"a.cgi"});
    }
}

// The window alone, for a test to signal: opens on the folder, presses the button, stops
// itself (SIGSTOP) when the conversion has written STOP_AT bytes, and ends.
static int ConvertInWindow(int argc, char **argv)
{
    if (argc != 5 || ::chdir(argv[2]) != 0)
        return 2;
    QApplication app(argc, argv);
    const auto form = ShowForm();
    ScopedWriteHook hook(std::stoul(argv[3]), [] { ::kill(::getpid(), SIGSTOP); });
    // "named": the file system seems to make no unnamed file (O_TMPFILE).
    std::optional<testsupport::ScopedNoUnnamedFiles> noUnnamed;
    if (std::strcmp(argv[4], "named") == 0)
        noUnnamed.emplace();
    BoxCloser closer;
    QTest::mouseClick(Button(*form), Qt::LeftButton);
    return Button(*form)->text() == QStringLiteral("ГОТОВО!") ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--convert-in-window") == 0)
        return ConvertInWindow(argc, argv);
    QApplication app(argc, argv);
    TestTogether test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_together.moc"
