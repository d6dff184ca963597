// The window during a long conversion (a script of 1 GiB): it goes on drawing, shows the
// progress with a cancel, and a cancel or a close leaves the script exactly as it was with no
// working file. Runs offscreen.
//
// "tst_longwork --slow-folder PASSTHROUGH" runs the same with a script of 200 MiB in a folder
// that reads at 36 MB/s and writes at 12 MB/s: a pass-through FUSE mount (the media tests'
// tests/media/passthrough_fs.cpp) that the test makes. Root only (the mount).
#include "Unit1.h"
#include "WindowTest.h"

#include "Files.h"
#include "SysOverride.h"
#include "TempFolder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPaintEvent>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <qpa/qwindowsysteminterface.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace window_test;
using testsupport::Entries;
using testsupport::TempFolder;

namespace {

int gBlocks = 1024; // of 1 MiB each: 1 GiB
// Set when the test has cancelled or closed: the conversion's writes then last long enough for
// the window to go on for a while before the conversion stops.
std::atomic<bool> gActed{false};
QString gPassthrough; // the slow folder's program, in --slow-folder
constexpr int kLines = 16384; // of 64 bytes each in a block

// One block of the script, made of lines of 62 bytes and CR LF, and the same block converted.
std::string Block(bool converted)
{
    std::string block;
    for (int line = 0; line < kLines; ++line) {
        std::string text = "print \"line " + std::to_string(line) + "\";";
        text.resize(62, '#');
        block += text + (converted ? "\n" : "\r\n");
    }
    return block;
}

void WriteScript(const std::string &name)
{
    const std::string block = Block(false);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    QVERIFY(fd >= 0);
    for (int i = 0; i < gBlocks; ++i)
        QVERIFY(::write(fd, block.data(), block.size()) == ssize_t(block.size()));
    ::close(fd);
}

// Whether name holds gBlocks of the block, and nothing else.
bool Holds(const std::string &name, const std::string &block)
{
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string got(block.size(), '\0');
    bool same = true;
    for (int i = 0; same && i < gBlocks; ++i)
        same = ::read(fd, got.data(), got.size()) == ssize_t(got.size()) && got == block;
    char more = 0;
    same = same && ::read(fd, &more, 1) == 0;
    ::close(fd);
    return same;
}

ino_t InodeOf(const std::string &name)
{
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 ? st.st_ino : 0;
}

// In --slow-folder: the slow mount, made in the current folder and entered; its backing
// folder (where the test writes and reads back the script at full speed) beside it.
class SlowFolder {
public:
    SlowFolder() : outside_(std::filesystem::current_path())
    {
        std::filesystem::create_directory("backing");
        std::filesystem::create_directory("slow");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MEDIA_PASSTHROUGH_RATES"), QStringLiteral("36:12"));
        daemon_.setProcessEnvironment(environment);
        daemon_.setProcessChannelMode(QProcess::ForwardedChannels);
        daemon_.start(gPassthrough,
                      {QStringLiteral("OK"), QStringLiteral("backing"), QStringLiteral("slow"),
                       QStringLiteral("-f"), QStringLiteral("-s"), QStringLiteral("-o"),
                       QStringLiteral("default_permissions,fsname=cgi-lf-slow")});
        for (int i = 0; i < 200 && !Mounted(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!Mounted())
            qFatal("the slow folder was not mounted (%s)", qPrintable(gPassthrough));
        std::filesystem::current_path("slow");
    }
    ~SlowFolder()
    {
        std::filesystem::current_path(outside_);
        QProcess::execute(QStringLiteral("umount"), {QStringLiteral("slow")});
        daemon_.waitForFinished(10000);
    }
    SlowFolder(const SlowFolder &) = delete;
    SlowFolder &operator=(const SlowFolder &) = delete;
    std::string Backing() const { return (outside_ / "backing").string() + "/"; }

private:
    bool Mounted() const
    {
        struct stat inside {};
        struct stat here {};
        return ::stat((outside_ / "slow").c_str(), &inside) == 0
            && ::stat(outside_.c_str(), &here) == 0 && inside.st_dev != here.st_dev;
    }

    std::filesystem::path outside_;
    QProcess daemon_;
};

// What the window did while the button's conversion ran: the progress it showed and the
// paints it received.
class Watch : public QObject {
public:
    // action: what the user does once the progress is shown and has moved.
    enum Action { Wait, Cancel, Escape, Close };

    Watch(TForm1 &form, Action action) : form_(form), action_(action)
    {
        form.installEventFilter(this);
        timer_.setInterval(20);
        connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start();
    }

    std::vector<int> values; // the progress bar's values, as they changed
    std::vector<QString> labels; // the progress's texts, as they changed
    bool endedWithoutCancel = false; // its text at the end, with no cancel button left
    QString cancelText; // the text of its button
    bool exposedDrawn = false; // an area that a resize exposed mid-work, on the screen as drawn
    bool acted = false;
    bool shownAfterCancel = false; // the progress, back after the user cancelled it

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &form_ && event->type() == QEvent::Paint && !Button(form_)->isEnabled()
            && static_cast<QPaintEvent *>(event)->rect().intersects(exposed_))
            paintedExposed_ = true;
        return false;
    }

private:
    void Poll()
    {
        auto *progress = form_.findChild<QProgressDialog *>();
        if (progress == nullptr || !progress->isVisible())
            return;
        if (acted && action_ != Close)
            shownAfterCancel = true;
        if (values.empty() || values.back() != progress->value())
            values.push_back(progress->value());
        if (labels.empty() || labels.back() != progress->labelText())
            labels.push_back(progress->labelText());
        auto *button = progress->findChild<QPushButton *>();
        if (button != nullptr)
            cancelText = button->text();
        else if (labels.back()
                 == QStringLiteral("Преобразование «big.cgi»: завершается, отменить уже нельзя"))
            endedWithoutCancel = true;
        // The window enlarged in the middle of the work: the area it gains is drawn only if the
        // window's thread is free to draw. What the screen shows there is what the window
        // draws.
        if (exposed_.isEmpty()) {
            exposed_ = QRect(form_.width(), 0, 60, form_.height());
            form_.resize(form_.width() + exposed_.width(), form_.height());
        } else if (paintedExposed_ && !checked_ && !Button(form_)->isEnabled()) {
            checked_ = true;
            const QImage shown = form_.screen()->grabWindow(form_.winId()).toImage();
            const QImage drawn = form_.grab().toImage();
            exposedDrawn = shown.width() >= form_.width() && drawn.width() >= form_.width();
            for (int y = 0; exposedDrawn && y < exposed_.height(); y += 3)
                for (int x = exposed_.left(); exposedDrawn && x <= exposed_.right(); x += 3)
                    exposedDrawn = shown.pixel(x, y) == drawn.pixel(x, y);
        }
        if (acted || values.size() < 3 || !checked_ || action_ == Wait)
            return;
        acted = true;
        gActed = true;
        if (action_ == Cancel)
            progress->findChild<QPushButton *>()->click();
        else if (action_ == Escape)
            QTest::keyClick(progress, Qt::Key_Escape);
        else // as the desktop asks a window to close (its title bar's button, Alt+F4)
            QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
                form_.windowHandle());
    }

    TForm1 &form_;
    Action action_;
    QTimer timer_;
    QRect exposed_;
    bool paintedExposed_ = false;
    bool checked_ = false;
};

} // namespace

class TestLongWork : public QObject {
    Q_OBJECT

private slots:
    void longConversion_data();
    void longConversion();
};

void TestLongWork::longConversion_data()
{
    QTest::addColumn<int>("action");
    QTest::newRow("waited for") << int(Watch::Wait);
    QTest::newRow("cancelled") << int(Watch::Cancel);
    QTest::newRow("cancelled by Escape") << int(Watch::Escape);
    QTest::newRow("window closed") << int(Watch::Close);
}

void TestLongWork::longConversion()
{
    QFETCH(int, action);
    const TempFolder folder;
    std::optional<SlowFolder> slow;
    if (!gPassthrough.isEmpty())
        slow.emplace();
    // Where the test writes and reads the script: the slow folder's backing one.
    const std::string script = (slow ? slow->Backing() : std::string()) + "big.cgi";
    WriteScript(script);
    const ino_t before = InodeOf(script);
    const auto form = ShowForm();
    QCOMPARE(NameAt(*form, 0), std::string("big.cgi"));

    // A floor under the work's length, whatever the machine's speed: each write of the
    // conversion (4,096 of them) takes at least 0.7 ms more, some 3 s in all, and 0.2 s once
    // the test has cancelled. The slow folder has its own pace.
    gActed = false;
    std::optional<testsupport::ScopedSysOverride<decltype(rt::SysCalls::write)>> paced;
    if (!slow)
        paced.emplace(&rt::SysCalls::write, [](int fd, const void *data, size_t size) {
            std::this_thread::sleep_for(std::chrono::microseconds(gActed ? 200000 : 700));
            return rt::RealSys().write(fd, data, size);
        });
    Watch watch(*form, Watch::Action(action));
    BoxCloser closer;
    QElapsedTimer clock;
    clock.start();
    // Enter in the list: the list has the focus again once the work is over.
    QVERIFY(Grid(*form)->hasFocus());
    QTest::keyClick(Grid(*form), Qt::Key_Return);

    if (!watch.values.empty())
        qInfo("progress shown: %d values from %d to %d (of 1000) in %.1f s",
              int(watch.values.size()), watch.values.front(), watch.values.back(),
              double(clock.elapsed()) / 1000);
    QVERIFY2(watch.values.size() >= 3, "the progress was not shown, or did not move");
    for (std::size_t i = 1; i < watch.values.size(); ++i)
        QVERIFY2(watch.values[i] > watch.values[i - 1], "the progress went back");
    QVERIFY2(watch.exposedDrawn,
             "the area that an enlarged window gained was not drawn during the conversion");
    // The size in Russian: "1 024,0 МБ" (with a no-break space), "200,0 МБ".
    const QString size
        = gBlocks == 1024 ? QStringLiteral("1\\x{a0}024,0") : QStringLiteral("200,0");
    const QRegularExpression label(
        QStringLiteral("^Преобразование «big\\.cgi»: [0-9\\x{a0}]+,[0-9] МБ из ") + size
        + QStringLiteral(" МБ$"));
    QVERIFY2(std::any_of(watch.labels.begin(), watch.labels.end(),
                         [&label](const QString &text) { return label.match(text).hasMatch(); }),
             qPrintable(watch.labels.empty() ? QString() : watch.labels.back()));
    QCOMPARE(watch.cancelText, QStringLiteral("Отмена"));
    QVERIFY(Button(*form)->isEnabled());

    if (action == Watch::Wait) {
        // The slow folder's last steps (the flush, and the script read again to compare) take
        // seconds: the progress says that the end has come, and offers no cancel any more.
        if (slow)
            QVERIFY(watch.endedWithoutCancel);
        QVERIFY(Holds(script, Block(true)));
        QCOMPARE(Button(*form)->text(), QStringLiteral("ГОТОВО!"));
        QVERIFY(!closer.Seen().shown);
        // The window is active again through the window system, a moment later.
        QTRY_VERIFY2(Grid(*form)->hasFocus(), "the focus did not come back from the progress");
    } else {
        QVERIFY(watch.acted);
        QVERIFY2(Holds(script, Block(false)), "the script changed");
        QCOMPARE(InodeOf(script), before);
        QCOMPARE(Button(*form)->text(), QStringLiteral("Убрать chr(13) из CGI"));
    }
    QVERIFY(Entries() == std::vector<std::string>{"big.cgi"});
    if (action == Watch::Cancel || action == Watch::Escape) {
        QVERIFY(closer.Seen().shown);
        QCOMPARE(closer.Seen().icon, QMessageBox::Information);
        QCOMPARE(closer.Seen().text,
                 QStringLiteral("Преобразование отменено. Файл «big.cgi» не изменён."));
        QVERIFY(form->isVisible());
        QVERIFY2(!watch.shownAfterCancel, "the cancelled progress showed again");
    }
    if (action == Watch::Close) {
        QVERIFY2(!closer.Seen().shown, qPrintable(closer.Seen().text));
        QVERIFY2(!form->isVisible(), "the window stayed open");
    }
}

int main(int argc, char **argv)
{
    std::vector<char *> args(argv, argv + argc);
    if (argc > 2 && std::strcmp(argv[1], "--slow-folder") == 0) {
        gPassthrough = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
        gBlocks = 200;
        args.erase(args.begin() + 1, args.begin() + 3);
    }
    int count = int(args.size());
    QApplication app(count, args.data());
    TestLongWork test;
    return QTest::qExec(&test, count, args.data());
}

#include "tst_longwork.moc"
