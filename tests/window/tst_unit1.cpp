// The main window as a user meets it: the script list, the convert button's states, Enter,
// Escape, a double click, the list's keys, mouse and wheel, a failed conversion, what
// assistive technology sees, and the empty-folder warning. Runs offscreen.
#include "Unit1.h"
#include "WindowTest.h"

#include "ConvertScript.h"
#include "Files.h"
#include "InOutError.h"
#include "TempFolder.h"

#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

using ByteList = QList<QByteArray>;

using namespace window_test;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::WriteFile;

namespace {

// A length of Unit1.ui, at 96 dpi, in pixels at the screen's logical dpi.
int Scaled(const QWidget &window, int length)
{
    return int(std::lround(length * window.screen()->logicalDotsPerInch() / 96));
}

// The middle of a row of the list, in the coordinates of its cells' viewport.
QPoint RowPoint(const TForm1 &form, int row)
{
    return Grid(form)->visualRect(Grid(form)->model()->index(row, 0)).center();
}

QColor ButtonTextColor(const TForm1 &form)
{
    return Button(form)->palette().color(QPalette::ButtonText);
}

} // namespace

class TestUnit1 : public QObject {
    Q_OBJECT

private slots:
    void list_data();
    void list();
    void namesShownApart_data();
    void namesShownApart();
    void buttonStates();
    void enterFromGrid();
    void escapeDoesNothing();
    void doubleClickIsTwoClicks();
    void failedConversionIsReported();
    void escapedExceptionsAreReported_data();
    void escapedExceptionsAreReported();
    void gridKeysMouseAndWheel();
    void looks();
    void accessibility();
    void emptyFolderWarnsAndEnds(); // last: it runs and ends the application's event loop
};

void TestUnit1::list_data()
{
    QTest::addColumn<ByteList>("files");
    QTest::addColumn<ByteList>("folders");
    QTest::addColumn<ByteList>("rows");

    QTest::newRow("no match") << ByteList{"a.txt", "cgi"} << ByteList{} << ByteList{""};
    QTest::newRow("one") << ByteList{"a.cgi"} << ByteList{} << ByteList{"a.cgi"};
    QTest::newRow("two") << ByteList{"b.cgi", "a.cgi", "c.txt"} << ByteList{}
                         << ByteList{"a.cgi", "b.cgi"};
    QTest::newRow("five") << ByteList{"e.cgi", "d.cgi", "c.cgi", "b.cgi", "a.cgi"} << ByteList{}
                          << ByteList{"a.cgi", "b.cgi", "c.cgi", "d.cgi", "e.cgi"};
    QTest::newRow("folder and hidden file")
        << ByteList{".hidden.cgi", "a.cgi"} << ByteList{"dir.cgi"}
        << ByteList{".hidden.cgi", "a.cgi", "dir.cgi"};
    QTest::newRow("working file") << ByteList{"my-temp.cgi", "a.cgi"} << ByteList{}
                                  << ByteList{"a.cgi", "my-temp.cgi"};
    QTest::newRow("upper case") << ByteList{"UPPER.CGI", "lower.cgi", "Mixed.Cgi"} << ByteList{}
                                << ByteList{"lower.cgi", "Mixed.Cgi", "UPPER.CGI"};
    QTest::newRow("not UTF-8") << ByteList{"caf\xE9.cgi"} << ByteList{} << ByteList{"caf\xE9.cgi"};
}

void TestUnit1::list()
{
    QFETCH(ByteList, files);
    QFETCH(ByteList, folders);
    QFETCH(ByteList, rows);
    TempFolder folder;
    for (const QByteArray &name : files)
        WriteFile(name.toStdString(), "x\r\n");
    for (const QByteArray &name : folders)
        QVERIFY(::mkdir(name.constData(), 0755) == 0);

    const TForm1 form;
    QCOMPARE(Grid(form)->model()->headerData(0, Qt::Horizontal).toString(), QString("Имя файла"));
    QCOMPARE(Grid(form)->model()->columnCount(), 1);
    QCOMPARE(RowCount(form), int(rows.size()));
    for (int row = 0; row < rows.size(); ++row)
        QVERIFY2(NameAt(form, row) == rows[row].toStdString(),
                 qPrintable(QString("row %1 holds '%2'")
                                .arg(row)
                                .arg(QString::fromStdString(NameAt(form, row)))));
    QCOMPARE(CurrentRow(form), 0);
}

void TestUnit1::namesShownApart_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("space") << QByteArray("a b.cgi") << QString("a b.cgi");
    QTest::newRow("newline") << QByteArray("a\nb.cgi") << QString("a\\nb.cgi");
    QTest::newRow("tab") << QByteArray("a\tb.cgi") << QString("a\\tb.cgi");
    QTest::newRow("backslash n") << QByteArray("a\\nb.cgi") << QString("a\\\\nb.cgi");
    QTest::newRow("Latin-1 e acute") << QByteArray("caf\xE9"
                                                   ".cgi")
                                     << QString("caf\\xE9.cgi");
    QTest::newRow("Latin-1 e grave") << QByteArray("caf\xE8"
                                                   ".cgi")
                                     << QString("caf\\xE8.cgi");
    QTest::newRow("UTF-8 e acute") << QByteArray("caf\xC3\xA9"
                                                 ".cgi")
                                   << QString::fromUtf8("café.cgi");
    QTest::newRow("Cyrillic") << QByteArray("сценарий.cgi") << QString::fromUtf8("сценарий.cgi");
    // Would show as "xtxt.cgi" read backwards, hiding what the name really ends with.
    QTest::newRow("right-to-left override")
        << QByteArray("x\xE2\x80\xAEigc.txt.cgi") << QString("x\\u202Eigc.txt.cgi");
    QTest::newRow("isolate") << QByteArray("\xE2\x81\xA6"
                                           "a.cgi")
                             << QString("\\u2066a.cgi");
}

// Two different names never look the same in the list, and the one shown is converted by its
// exact bytes.
void TestUnit1::namesShownApart()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    TempFolder folder;
    WriteFile(name.toStdString(), "a\r\nb\r\n");
    const TForm1 form;
    QCOMPARE(ShownAt(form, 0), shown);
    QCOMPARE(NameAt(form, 0), name.toStdString());

    QTest::mouseClick(Button(form), Qt::LeftButton);
    QCOMPARE(ReadFile(name.toStdString()), std::string("a\nb\n"));
    QCOMPARE(Button(form)->text(), QString("ГОТОВО!"));
}

void TestUnit1::buttonStates()
{
    TempFolder folder;
    WriteFile("a.cgi", "a\r\nb");
    const TForm1 form;
    QPushButton &button = *Button(form);
    QCOMPARE(button.text(), QString("Убрать chr(13) из CGI"));
    QCOMPARE(ButtonTextColor(form), QColor(Qt::black));

    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(ReadFile("a.cgi"), std::string("a\nb\n"));
    QCOMPARE(button.text(), QString("ГОТОВО!"));
    QCOMPARE(ButtonTextColor(form), QColor(Qt::red));
    QVERIFY(button.isEnabled());
    QVERIFY(!Exists(conv::kWorkingFileName));

    // Back to ready; no file is touched, not even the one that is now converted.
    ::unlink("a.cgi");
    QTest::mouseClick(&button, Qt::LeftButton);
    QVERIFY(!Exists("a.cgi"));
    QVERIFY(!Exists(conv::kWorkingFileName));
    QCOMPARE(button.text(), QString("Убрать chr(13) из CGI"));
    QCOMPARE(ButtonTextColor(form), QColor(Qt::black));

    // A converted script converts to itself.
    WriteFile("a.cgi", "a\nb\n");
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(ReadFile("a.cgi"), std::string("a\nb\n"));
    QCOMPARE(button.text(), QString("ГОТОВО!"));
}

void TestUnit1::enterFromGrid()
{
    TempFolder folder;
    WriteFile("a.cgi", "1\r\n");
    WriteFile("b.cgi", "2\r\n");
    const auto form = ShowForm();
    QVERIFY(Grid(*form)->hasFocus());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCOMPARE(CurrentRow(*form), 1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(ReadFile("b.cgi"), std::string("2\n"));
    QCOMPARE(ReadFile("a.cgi"), std::string("1\r\n"));
    QCOMPARE(Button(*form)->text(), QString("ГОТОВО!"));
    QVERIFY(Grid(*form)->hasFocus());

    // Enter on the keypad too, and on the button itself.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
    QCOMPARE(Button(*form)->text(), QString("Убрать chr(13) из CGI"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(Button(*form)->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(ReadFile("b.cgi"), std::string("2\n"));
    QVERIFY2(Button(*form)->hasFocus(), "the state change keeps the focus on the button");
}

void TestUnit1::escapeDoesNothing()
{
    TempFolder folder;
    WriteFile("a.cgi", "1\r\n");
    const auto form = ShowForm();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    Button(*form)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTest::qWait(20);
    QVERIFY(form->isVisible());
    QCOMPARE(ReadFile("a.cgi"), std::string("1\r\n"));
    QCOMPARE(Button(*form)->text(), QString("Убрать chr(13) из CGI"));
}

void TestUnit1::doubleClickIsTwoClicks()
{
    TempFolder folder;
    WriteFile("a.cgi", "1\r\n");
    const auto form = ShowForm();
    QPushButton *button = Button(*form);
    // Through the window, as the system delivers it: press, release, press, double click,
    // release.
    QTest::mouseDClick(form->windowHandle(), Qt::LeftButton, {},
                       button->mapTo(form.get(), button->rect().center()));
    QCOMPARE(ReadFile("a.cgi"), std::string("1\n"));
    QCOMPARE(button->text(), QString("Убрать chr(13) из CGI"));
    QCOMPARE(ButtonTextColor(*form), QColor(Qt::black));
}

void TestUnit1::failedConversionIsReported()
{
    TempFolder folder;
    WriteFile("a.cgi", "1\r\n");
    QVERIFY(::chmod("a.cgi", 0444) == 0);
    std::string expected;
    try {
        conv::ConvertScript("a.cgi");
    } catch (const rt::EInOutError &e) {
        expected = e.what();
    }
    QVERIFY2(!expected.empty(), "a read-only script must not be converted");

    const auto form = ShowForm();
    BoxCloser closer;
    QTest::mouseClick(Button(*form), Qt::LeftButton);
    const Report &report = closer.Seen();
    QVERIFY(report.shown);
    QCOMPARE(report.icon, QMessageBox::Critical);
    QCOMPARE(report.title, QString("cgi-lf"));
    QCOMPARE(report.text, QString::fromStdString(expected));
    QCOMPARE(report.textFormat, Qt::PlainText);
    QCOMPARE(report.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(report.ownedByApplication);

    QVERIFY(form->isVisible());
    QCOMPARE(Button(*form)->text(), QString("Убрать chr(13) из CGI"));
    QCOMPARE(ButtonTextColor(*form), QColor(Qt::black));
    QVERIFY(Button(*form)->isEnabled());
    QCOMPARE(ReadFile("a.cgi"), std::string("1\r\n"));
    QVERIFY(!Exists(conv::kWorkingFileName));
}

void TestUnit1::escapedExceptionsAreReported_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("a name that looks like markup") << 0 << QString("Cannot open '<b>x</b>.cgi'");
    QTest::newRow("not a std::exception") << 1 << QString("Unknown exception");
}

void TestUnit1::escapedExceptionsAreReported()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    BoxCloser closer;
    RunHandler([kind] {
        if (kind == 0)
            throw std::runtime_error("Cannot open '<b>x</b>.cgi'");
        throw 42;
    });
    QVERIFY(closer.Seen().shown);
    QCOMPARE(closer.Seen().icon, QMessageBox::Critical);
    QCOMPARE(closer.Seen().title, QString("cgi-lf"));
    QCOMPARE(closer.Seen().text, text);
    QCOMPARE(closer.Seen().textFormat, Qt::PlainText);
}

void TestUnit1::gridKeysMouseAndWheel()
{
    TempFolder folder;
    for (const char *name : {"1.cgi", "2.cgi", "3.cgi", "4.cgi", "5.cgi", "6.cgi", "7.cgi"})
        WriteFile(name, "x");
    const auto form = ShowForm();
    QTableView &grid = *Grid(*form);
    QCOMPARE(RowCount(*form), 7);
    QVERIFY(grid.verticalScrollBar()->isVisible());
    QVERIFY(!grid.horizontalScrollBar()->isVisible());
    const QRect headerPlace = grid.horizontalHeader()->geometry();

    const auto key = [](Qt::Key k) { QTest::keyClick(QApplication::focusWidget(), k); };
    key(Qt::Key_Up);
    QCOMPARE(CurrentRow(*form), 0);
    key(Qt::Key_Down);
    QCOMPARE(CurrentRow(*form), 1);
    key(Qt::Key_PageDown);
    QCOMPARE(CurrentRow(*form), 6);
    key(Qt::Key_Down);
    QCOMPARE(CurrentRow(*form), 6);
    QVERIFY(grid.viewport()->rect().contains(grid.visualRect(grid.currentIndex())));
    // Scrolled down, the header stays where it was.
    QVERIFY(grid.verticalScrollBar()->value() > 0);
    QVERIFY(grid.horizontalHeader()->isVisible());
    QCOMPARE(grid.horizontalHeader()->geometry(), headerPlace);
    key(Qt::Key_PageUp);
    QCOMPARE(CurrentRow(*form), 1);
    key(Qt::Key_End);
    QCOMPARE(CurrentRow(*form), 6);
    key(Qt::Key_Home);
    QCOMPARE(CurrentRow(*form), 0);
    QCOMPARE(grid.verticalScrollBar()->value(), 0);

    // The wheel moves the current row, a row a notch, and scrolls only to keep it in view.
    QWidget *cells = grid.viewport();
    const auto wheel = [cells](int delta) {
        const QPointF at(20, 40);
        QWheelEvent event(at, cells->mapToGlobal(at), {}, QPoint(0, delta), Qt::NoButton, {},
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(cells, &event);
    };
    wheel(-120);
    QCOMPARE(CurrentRow(*form), 1);
    QCOMPARE(grid.verticalScrollBar()->value(), 0);
    wheel(-60);
    QCOMPARE(CurrentRow(*form), 1);
    wheel(-60);
    QCOMPARE(CurrentRow(*form), 2);
    wheel(120);
    wheel(120);
    wheel(120);
    QCOMPARE(CurrentRow(*form), 0);

    QTest::mouseClick(grid.horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
    QCOMPARE(CurrentRow(*form), 0); // the header takes no click
    QTest::mouseClick(cells, Qt::LeftButton, {}, RowPoint(*form, 2));
    QCOMPARE(CurrentRow(*form), 2);

    // A drag moves nothing: the row pressed on stays current, and the only one highlighted.
    QTest::mousePress(cells, Qt::LeftButton, {}, RowPoint(*form, 1));
    QTest::mouseMove(cells, RowPoint(*form, 3));
    QTest::mouseRelease(cells, Qt::LeftButton, {}, RowPoint(*form, 3));
    QCOMPARE(CurrentRow(*form), 1);
    const QModelIndexList selected = grid.selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().row(), 1);
    QTest::mouseClick(Button(*form), Qt::LeftButton);
    QCOMPARE(ReadFile("2.cgi"), std::string("x\n"));
    QCOMPARE(ReadFile("4.cgi"), std::string("x"));

    // No editing: a double click on a name opens no editor and changes nothing.
    QTest::mouseDClick(cells, Qt::LeftButton, {}, RowPoint(*form, 0));
    QVERIFY(!grid.findChild<QLineEdit *>());
    QCOMPARE(ShownAt(*form, 0), QString("1.cgi"));
}

void TestUnit1::looks()
{
    TempFolder folder;
    WriteFile("a.cgi", "1\r\n");
    WriteFile("b.cgi", "2\r\n");
    const auto form = ShowForm();
    const QWidget &window = *form;
    QCOMPARE(window.objectName(), QString("Form1"));
    QCOMPARE(Grid(*form)->objectName(), QString("StringGrid1"));
    QCOMPARE(Button(*form)->objectName(), QString("BitBtn1"));
    QCOMPARE(window.windowTitle(), QString("Убрать chr(13) из CGI"));
    // Unit1.ui's lengths are at 96 dpi; they follow the screen's logical dpi.
    QCOMPARE(window.size(), QSize(Scaled(window, 254), Scaled(window, 249)));
    QCOMPARE(
        Grid(*form)->geometry(),
        QRect(Scaled(window, 12), Scaled(window, 8), Scaled(window, 221), Scaled(window, 161)));
    QCOMPARE(
        Button(*form)->geometry(),
        QRect(Scaled(window, 12), Scaled(window, 192), Scaled(window, 217), Scaled(window, 25)));
    QCOMPARE(window.geometry().center(), window.screen()->geometry().center());
    // A cell of 196 x 24 and the grid line to its right and below it.
    QCOMPARE(Grid(*form)->columnWidth(0), Scaled(window, 197));
    QCOMPARE(Grid(*form)->rowHeight(0), Scaled(window, 25));
    QCOMPARE(Grid(*form)->horizontalHeader()->height(), Grid(*form)->rowHeight(0));
    QVERIFY(!Grid(*form)->verticalHeader()->isVisible());

    // The desktop's own sans-serif at 8 points, for every control.
    for (const QWidget *widget : {&window, static_cast<const QWidget *>(Grid(*form)),
                                  static_cast<const QWidget *>(Button(*form))}) {
        QCOMPARE(widget->font().pointSize(), 8);
        QCOMPARE(widget->font().family(), QApplication::font().family());
    }

    // Silver cells with gray lines, a header cell in the button colour, the current row in
    // the highlight colour: read off the drawn list, right of the short names.
    const QImage cells = Grid(*form)->viewport()->grab().toImage();
    const int pitch = Grid(*form)->rowHeight(0);
    const int x = Grid(*form)->columnWidth(0) - 10;
    QCOMPARE(cells.pixelColor(x, pitch / 2), QApplication::palette().color(QPalette::Highlight));
    QCOMPARE(cells.pixelColor(x, pitch + pitch / 2), QColor(0xC0, 0xC0, 0xC0));
    QCOMPARE(cells.pixelColor(x, 2 * pitch - 1), QColor(0x80, 0x80, 0x80));
    QCOMPARE(cells.pixelColor(x + 9, pitch / 2), QColor(0x80, 0x80, 0x80));
    QCOMPARE(cells.pixelColor(x + 20, pitch / 2), QColor(0xC0, 0xC0, 0xC0));
    const QImage header = Grid(*form)->horizontalHeader()->grab().toImage();
    QCOMPARE(header.pixelColor(x, pitch / 2), QApplication::palette().color(QPalette::Button));
    QCOMPARE(header.pixelColor(x, pitch - 1), QColor(0x80, 0x80, 0x80));
    QCOMPARE(header.pixelColor(x + 20, pitch / 2), QColor(0xC0, 0xC0, 0xC0));

    const QPushButton &button = *Button(*form);
    QCOMPARE(button.text(), QString("Убрать chr(13) из CGI"));
    QVERIFY(button.isDefault());
    // The glyph is a green check mark.
    const QImage glyph = button.icon().pixmap(16).toImage();
    int green = 0;
    for (int gy = 0; gy < glyph.height(); ++gy)
        for (int gx = 0; gx < glyph.width(); ++gx) {
            const QColor c = glyph.pixelColor(gx, gy);
            green += c.alpha() > 200 && c.green() > 100 && c.red() < 60 && c.blue() < 60;
        }
    QVERIFY2(green >= 10, qPrintable(QString("%1 green pixels").arg(green)));

    QVERIFY(Grid(*form)->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(Button(*form)->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(Grid(*form)->hasFocus());
}

void TestUnit1::accessibility()
{
    TempFolder folder;
    WriteFile("a.cgi", "1\r\n");
    WriteFile("b.cgi", "2\r\n");
    const auto form = ShowForm();
    SetCurrentRow(*form, 1);

    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(Grid(*form));
    QVERIFY(list);
    QCOMPARE(list->role(), QAccessible::Table);
    QAccessibleTableInterface *table = list->tableInterface();
    QVERIFY(table);
    QCOMPARE(table->columnCount(), 1);
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->cellAt(0, 0)->text(QAccessible::Name), QString("a.cgi"));
    QCOMPARE(table->cellAt(1, 0)->text(QAccessible::Name), QString("b.cgi"));
    const QList<QAccessibleInterface *> headers
        = table->cellAt(1, 0)->tableCellInterface()->columnHeaderCells();
    QCOMPARE(headers.size(), 1);
    // Qt makes the header's interface anew for this call and keeps it nowhere: the cache
    // takes it, and frees it at the end.
    const QAccessible::Id headerId = QAccessible::registerAccessibleInterface(headers.first());
    const QString headerName = headers.first()->text(QAccessible::Name);
    QAccessible::deleteAccessibleInterface(headerId);
    QCOMPARE(headerName, QString("Имя файла"));

    QAccessibleInterface *button = QAccessible::queryAccessibleInterface(Button(*form));
    QVERIFY(button);
    QCOMPARE(button->role(), QAccessible::PushButton);
    QCOMPARE(button->text(QAccessible::Name), QString("Убрать chr(13) из CGI"));
    QAccessibleActionInterface *actions = button->actionInterface();
    QVERIFY(actions);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    QTRY_COMPARE(ReadFile("b.cgi"), std::string("2\n"));
    QCOMPARE(ReadFile("a.cgi"), std::string("1\r\n"));
    QTRY_COMPARE(button->text(QAccessible::Name), QString("ГОТОВО!"));
}

void TestUnit1::emptyFolderWarnsAndEnds()
{
    TempFolder folder;
    const auto form = ShowForm();
    QCOMPARE(RowCount(*form), 1);
    QCOMPARE(NameAt(*form, 0), std::string());

    // Enter inside the application's event loop, as in the program: the loop must end by
    // itself, with 0. The guard ends a loop that would not.
    BoxCloser closer;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(10'000);
    QTimer::singleShot(0, form.get(),
                       [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); });
    const int exitCode = QApplication::exec();
    guard.stop();
    QCOMPARE(exitCode, 0);

    const Report &report = closer.Seen();
    QVERIFY(report.shown);
    QCOMPARE(report.icon, QMessageBox::Warning);
    QCOMPARE(report.title, QString("Внимание!"));
    QCOMPARE(report.text,
             QString("В каталоге, где установлена данная программа, нет ни одного cgi-файла для "
                     "преобразования!"));
    QCOMPARE(report.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(report.ownedByApplication);
    QVERIFY(!form->isVisible());
}

QTEST_MAIN(TestUnit1)

#include "tst_unit1.moc"
