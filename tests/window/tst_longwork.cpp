// The window during a long conversion (a script of 1 GiB): it goes on drawing, shows the
// progress with a cancel, and a cancel or a close leaves the script exactly as it was with no
// working file. Runs offscreen.
#include "Unit1.h"
#include "WindowTest.h"

#include "Files.h"
#include "TempFolder.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPaintEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace window_test;
using testsupport::Entries;
using testsupport::TempFolder;

namespace {

constexpr int kBlocks = 1024; // of 1 MiB each: 1 GiB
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

void WriteScript(const char *name)
{
    const std::string block = Block(false);
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    QVERIFY(fd >= 0);
    for (int i = 0; i < kBlocks; ++i)
        QVERIFY(::write(fd, block.data(), block.size()) == ssize_t(block.size()));
    ::close(fd);
}

// Whether name holds kBlocks of the block, and nothing else.
bool Holds(const char *name, const std::string &block)
{
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string got(block.size(), '\0');
    bool same = true;
    for (int i = 0; same && i < kBlocks; ++i)
        same = ::read(fd, got.data(), got.size()) == ssize_t(got.size()) && got == block;
    char more = 0;
    same = same && ::read(fd, &more, 1) == 0;
    ::close(fd);
    return same;
}

ino_t InodeOf(const char *name)
{
    struct stat st {};
    return ::stat(name, &st) == 0 ? st.st_ino : 0;
}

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
    QString label; // the progress's text last seen
    QString cancelText; // the text of its button
    bool paintedDuringWork = false;
    bool acted = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &form_ && event->type() == QEvent::Paint && askedForPaint_
            && !Button(form_)->isEnabled())
            paintedDuringWork = true;
        return false;
    }

private:
    void Poll()
    {
        auto *progress = form_.findChild<QProgressDialog *>();
        if (progress == nullptr || !progress->isVisible())
            return;
        if (values.empty() || values.back() != progress->value())
            values.push_back(progress->value());
        label = progress->labelText();
        if (auto *button = progress->findChild<QPushButton *>())
            cancelText = button->text();
        // A paint asked for in the middle of the work: drawn only if the window's thread is
        // free to draw.
        if (!askedForPaint_) {
            askedForPaint_ = true;
            form_.update();
        }
        if (acted || values.size() < 3 || action_ == Wait)
            return;
        acted = true;
        if (action_ == Cancel)
            progress->findChild<QPushButton *>()->click();
        else if (action_ == Escape)
            QTest::keyClick(progress, Qt::Key_Escape);
        else
            form_.close();
    }

    TForm1 &form_;
    Action action_;
    QTimer timer_;
    bool askedForPaint_ = false;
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
    WriteScript("big.cgi");
    const ino_t before = InodeOf("big.cgi");
    const auto form = ShowForm();
    QCOMPARE(NameAt(*form, 0), std::string("big.cgi"));

    Watch watch(*form, Watch::Action(action));
    BoxCloser closer;
    QTest::mouseClick(Button(*form), Qt::LeftButton);

    QString seen;
    for (const int value : watch.values)
        seen += QString::number(value) + QLatin1Char(' ');
    qInfo("progress seen (of 1000): %s", qPrintable(seen));
    QVERIFY2(watch.values.size() >= 3, "the progress was not shown, or did not move");
    for (std::size_t i = 1; i < watch.values.size(); ++i)
        QVERIFY2(watch.values[i] > watch.values[i - 1], "the progress went back");
    QVERIFY2(watch.paintedDuringWork, "the window was not drawn during the conversion");
    QVERIFY2(QRegularExpression(
                 QStringLiteral(
                     "^Преобразование «big\\.cgi»: [0-9\\x{a0}]+,[0-9] МБ из 1\\x{a0}024,0 МБ$"))
                 .match(watch.label)
                 .hasMatch(),
             qPrintable(watch.label));
    QCOMPARE(watch.cancelText, QStringLiteral("Отмена"));
    QVERIFY(Button(*form)->isEnabled());

    if (action == Watch::Wait) {
        QVERIFY(Holds("big.cgi", Block(true)));
        QCOMPARE(Button(*form)->text(), QStringLiteral("ГОТОВО!"));
        QVERIFY(!closer.Seen().shown);
    } else {
        QVERIFY(watch.acted);
        QVERIFY2(Holds("big.cgi", Block(false)), "the script changed");
        QCOMPARE(InodeOf("big.cgi"), before);
        QCOMPARE(Button(*form)->text(), QStringLiteral("Убрать chr(13) из CGI"));
    }
    QVERIFY(Entries() == std::vector<std::string>{"big.cgi"});
    if (action == Watch::Cancel || action == Watch::Escape) {
        QVERIFY(closer.Seen().shown);
        QCOMPARE(closer.Seen().icon, QMessageBox::Information);
        QCOMPARE(closer.Seen().text,
                 QStringLiteral("Преобразование отменено. Файл «big.cgi» не изменён."));
        QVERIFY(form->isVisible());
    }
    if (action == Watch::Close) {
        QVERIFY2(!closer.Seen().shown, qPrintable(closer.Seen().text));
        QVERIFY2(!form->isVisible(), "the window stayed open");
    }
}

QTEST_MAIN(TestLongWork)

#include "tst_longwork.moc"
