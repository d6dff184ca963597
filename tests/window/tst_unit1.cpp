// The main window as a user meets it: the script list, the convert button's states, Enter,
// Escape, a double click, a failed conversion and the empty-folder warning. Runs offscreen.
#include "Unit1.h"
#include "WindowTest.h"

#include "ConvertScript.h"
#include "InOutError.h"
#include "QtBridge.h"

#include <QAbstractScrollArea>
#include <QApplication>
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
#include <string>

using ByteList = QList<QByteArray>;

using namespace window_test;

class TestUnit1 : public QObject {
    Q_OBJECT

private slots:
    void list_data();
    void list();
    void nonUtf8NameConverts();
    void buttonStates();
    void enterFromGrid();
    void escapeDoesNothing();
    void doubleClickIsTwoClicks();
    void failedConversionIsReported();
    void gridKeysAndMouse();
    void cellsPastTheLastRow();
    void description();
    void unknownExceptionIsReported();
    void emptyFolderWarnsAndEnds(); // last: it ends the application's message loop

private:
    static QWidget *ButtonOf(TForm1 &form) { return form.BitBtn1->Widget(); }
    static QWidget *GridOf(TForm1 &form) { return form.StringGrid1->Widget(); }
    static QWidget *CellsOf(TForm1 &form)
    {
        return static_cast<QAbstractScrollArea *>(GridOf(form))->viewport();
    }
    // The middle of a row of the grid, in the coordinates of its cells' viewport.
    static QPoint RowPoint(TForm1 &form, int row)
    {
        const int pitch = form.StringGrid1->DefaultRowHeight() + 1;
        const int y
            = row < 1 ? pitch / 2 : pitch + (row - form.StringGrid1->TopRow()) * pitch + pitch / 2;
        return {20, y};
    }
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
    ScriptFolder folder;
    QVERIFY(folder.IsValid());
    for (const QByteArray &name : files)
        WriteFile(name.toStdString(), "x\r\n");
    for (const QByteArray &name : folders)
        QVERIFY(::mkdir(name.constData(), 0755) == 0);

    const auto form = forms::LoadForm<TForm1>();
    forms::TStringGrid &grid = *form->StringGrid1;
    QCOMPARE(grid.Cells(0, 0), std::string(kFileNameHeader));
    QCOMPARE(grid.RowCount(), int(rows.size()) + 1);
    for (int i = 0; i < rows.size(); ++i)
        QVERIFY2(grid.Cells(0, i + 1) == rows[i].toStdString(),
                 qPrintable(QString("row %1 holds '%2'")
                                .arg(i + 1)
                                .arg(QString::fromLocal8Bit(grid.Cells(0, i + 1).c_str()))));
    QCOMPARE(grid.Row(), 1);
    QCOMPARE(grid.Cells(0, grid.RowCount()), std::string());
}

void TestUnit1::nonUtf8NameConverts()
{
    ScriptFolder folder;
    const std::string name = "caf\xE9.cgi";
    WriteFile(name, "a\r\nb\r\n");
    const auto form = forms::LoadForm<TForm1>();
    QCOMPARE(form->StringGrid1->Cells(0, 1), name);
    QCOMPARE(forms::DisplayText(*form->StringGrid1, 0, 1), QString("caf\uFFFD.cgi"));

    QTest::mouseClick(ButtonOf(*form), Qt::LeftButton);
    QCOMPARE(ReadFile(name), std::string("a\nb\n"));
    QCOMPARE(form->BitBtn1->Caption(), std::string(kDoneCaption));
}

void TestUnit1::buttonStates()
{
    ScriptFolder folder;
    WriteFile("a.cgi", "a\r\nb");
    const auto form = forms::LoadForm<TForm1>();
    forms::TBitBtn &button = *form->BitBtn1;
    QCOMPARE(button.Caption(), std::string(kReadyCaption));
    QCOMPARE(button.Font().Color(), forms::clBlack);

    QTest::mouseClick(button.Widget(), Qt::LeftButton);
    QCOMPARE(ReadFile("a.cgi"), std::string("a\nb\n"));
    QCOMPARE(button.Caption(), std::string(kDoneCaption));
    QCOMPARE(button.Font().Color(), forms::clRed);
    QCOMPARE(static_cast<QPushButton *>(button.Widget())->text(), Q(kDoneCaption));
    QCOMPARE(button.Widget()->palette().color(QPalette::ButtonText), QColor(Qt::red));
    QVERIFY(button.Enabled());
    QVERIFY(!Exists(conv::kWorkingFileName));

    // Back to ready; no file is touched, not even the one that is now converted.
    ::unlink("a.cgi");
    QTest::mouseClick(button.Widget(), Qt::LeftButton);
    QVERIFY(!Exists("a.cgi"));
    QVERIFY(!Exists(conv::kWorkingFileName));
    QCOMPARE(button.Caption(), std::string(kReadyCaption));
    QCOMPARE(button.Font().Color(), forms::clBlack);
    QCOMPARE(button.Widget()->palette().color(QPalette::ButtonText), QColor(Qt::black));

    // Converting a converted script again appends one LF.
    WriteFile("a.cgi", "a\nb\n");
    QTest::mouseClick(button.Widget(), Qt::LeftButton);
    QCOMPARE(ReadFile("a.cgi"), std::string("a\nb\n\n"));
    QCOMPARE(button.Caption(), std::string(kDoneCaption));
}

void TestUnit1::enterFromGrid()
{
    ScriptFolder folder;
    WriteFile("a.cgi", "1\r\n");
    WriteFile("b.cgi", "2\r\n");
    const auto form = ShowForm();
    QVERIFY(form->StringGrid1->Focused());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCOMPARE(form->StringGrid1->Row(), 2);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(ReadFile("b.cgi"), std::string("2\n"));
    QCOMPARE(ReadFile("a.cgi"), std::string("1\r\n"));
    QCOMPARE(form->BitBtn1->Caption(), std::string(kDoneCaption));
    QVERIFY(form->StringGrid1->Focused());
    QCOMPARE(form->ModalResult(), int(forms::mrOk));

    // Enter on the keypad too, and on the button itself.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
    QCOMPARE(form->BitBtn1->Caption(), std::string(kReadyCaption));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(form->BitBtn1->Focused());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(ReadFile("b.cgi"), std::string("2\n\n"));
    QVERIFY2(form->BitBtn1->Focused(), "the state change keeps the focus on the button");
}

void TestUnit1::escapeDoesNothing()
{
    ScriptFolder folder;
    WriteFile("a.cgi", "1\r\n");
    const auto form = ShowForm();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    form->BitBtn1->SetFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTest::qWait(20);
    QVERIFY(form->Widget()->isVisible());
    QCOMPARE(ReadFile("a.cgi"), std::string("1\r\n"));
    QCOMPARE(form->BitBtn1->Caption(), std::string(kReadyCaption));
    QCOMPARE(form->ModalResult(), int(forms::mrNone));
    QVERIFY(!forms::Application->Terminated());
}

void TestUnit1::doubleClickIsTwoClicks()
{
    ScriptFolder folder;
    WriteFile("a.cgi", "1\r\n");
    const auto form = ShowForm();
    QWidget *button = ButtonOf(*form);
    // Through the window, as the system delivers it: press, release, press, double click,
    // release.
    QTest::mouseDClick(form->Widget()->windowHandle(), Qt::LeftButton, {},
                       button->mapTo(form->Widget(), button->rect().center()));
    QCOMPARE(ReadFile("a.cgi"), std::string("1\n"));
    QCOMPARE(form->BitBtn1->Caption(), std::string(kReadyCaption));
    QCOMPARE(form->BitBtn1->Font().Color(), forms::clBlack);
}

void TestUnit1::failedConversionIsReported()
{
    ScriptFolder folder;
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
    QTest::mouseClick(ButtonOf(*form), Qt::LeftButton);
    const Report &report = closer.Seen();
    QVERIFY(report.shown);
    QCOMPARE(report.icon, QMessageBox::Critical);
    QCOMPARE(report.title, QString::fromStdString(forms::Application->Title()));
    QCOMPARE(report.text, QString::fromStdString(expected));
    QCOMPARE(report.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));

    QVERIFY(form->Widget()->isVisible());
    QVERIFY(!forms::Application->Terminated());
    QCOMPARE(form->BitBtn1->Caption(), std::string(kReadyCaption));
    QCOMPARE(form->BitBtn1->Font().Color(), forms::clBlack);
    QVERIFY(form->BitBtn1->Enabled());
    QCOMPARE(ReadFile("a.cgi"), std::string("1\r\n"));
    QVERIFY(!Exists(conv::kWorkingFileName));
}

void TestUnit1::gridKeysAndMouse()
{
    ScriptFolder folder;
    for (const char *name : {"1.cgi", "2.cgi", "3.cgi", "4.cgi", "5.cgi", "6.cgi", "7.cgi"})
        WriteFile(name, "x");
    const auto form = ShowForm();
    forms::TStringGrid &grid = *form->StringGrid1;
    QCOMPARE(grid.RowCount(), 8);
    QCOMPARE(grid.VisibleRowCount(), 5);
    QVERIFY(static_cast<QAbstractScrollArea *>(GridOf(*form))->verticalScrollBar()->isVisible());
    QVERIFY(!static_cast<QAbstractScrollArea *>(GridOf(*form))->horizontalScrollBar()->isVisible());

    const auto key = [](Qt::Key k) { QTest::keyClick(QApplication::focusWidget(), k); };
    key(Qt::Key_Up);
    QCOMPARE(grid.Row(), 1); // never the header
    key(Qt::Key_Down);
    QCOMPARE(grid.Row(), 2);
    key(Qt::Key_PageDown);
    QCOMPARE(grid.Row(), 7);
    QCOMPARE(grid.TopRow(), 3);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    QCOMPARE(grid.Row(), 7);
    key(Qt::Key_PageUp);
    QCOMPARE(grid.Row(), 2);
    key(Qt::Key_End);
    QCOMPARE(grid.Row(), 7);
    key(Qt::Key_Home);
    QCOMPARE(grid.Row(), 1);
    QCOMPARE(grid.TopRow(), 1);

    QWidget *cells = CellsOf(*form);
    const auto wheel = [cells](int delta) {
        const QPointF at(20, 40);
        QWheelEvent event(at, cells->mapToGlobal(at), {}, QPoint(0, delta), Qt::NoButton, {},
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(cells, &event);
    };
    wheel(-120);
    QCOMPARE(grid.Row(), 2);
    wheel(120);
    wheel(120);
    QCOMPARE(grid.Row(), 1);

    QTest::mouseClick(cells, Qt::LeftButton, {}, RowPoint(*form, 0));
    QCOMPARE(grid.Row(), 1); // the header takes no click
    QTest::mouseClick(cells, Qt::LeftButton, {}, RowPoint(*form, 3));
    QCOMPARE(grid.Row(), 3);

    // A drag selects a range; the current row stays where the press was.
    QTest::mousePress(cells, Qt::LeftButton, {}, RowPoint(*form, 2));
    QTest::mouseMove(cells, RowPoint(*form, 4));
    QTest::mouseRelease(cells, Qt::LeftButton, {}, RowPoint(*form, 4));
    QCOMPARE(grid.Row(), 2);
    QCOMPARE(grid.SelectionTop(), 2);
    QCOMPARE(grid.SelectionBottom(), 4);
    QTest::mouseClick(ButtonOf(*form), Qt::LeftButton);
    QCOMPARE(ReadFile("2.cgi"), std::string("x\n"));
    QCOMPARE(ReadFile("3.cgi"), std::string("x"));
}

void TestUnit1::cellsPastTheLastRow()
{
    ScriptFolder folder;
    const auto form = forms::LoadForm<TForm1>();
    forms::TStringGrid &grid = *form->StringGrid1;
    QCOMPARE(grid.RowCount(), 2);
    grid.SetCells(0, 4, "later.cgi");
    QCOMPARE(grid.RowCount(), 2);
    QCOMPARE(grid.Cells(0, 4), std::string("later.cgi"));
    grid.SetRowCount(5);
    QCOMPARE(grid.Cells(0, 4), std::string("later.cgi"));
    grid.SetRow(0);
    QCOMPARE(grid.Row(), 1);
    grid.SetRow(4);
    grid.SetRowCount(3);
    QCOMPARE(grid.Row(), 2);
    QCOMPARE(grid.Cells(0, 4), std::string("later.cgi"));
}

void TestUnit1::description()
{
    ScriptFolder folder;
    const auto form = ShowForm();
    QWidget *window = form->Widget();
    QCOMPARE(window->windowTitle(), Q(kReadyCaption));
    // The description's lengths are at 96 dpi; they follow the screen's logical dpi.
    QCOMPARE(form->Scaled(96), int(std::lround(window->screen()->logicalDotsPerInch())));
    QCOMPARE(window->size(), QSize(form->Scaled(254), form->Scaled(249)));
    QCOMPARE(GridOf(*form)->geometry(),
             QRect(form->Scaled(12), form->Scaled(8), form->Scaled(221), form->Scaled(161)));
    QCOMPARE(ButtonOf(*form)->geometry(),
             QRect(form->Scaled(12), form->Scaled(192), form->Scaled(217), form->Scaled(25)));
    QCOMPARE(window->geometry().center(), window->screen()->geometry().center());
    QCOMPARE(form->StringGrid1->ColCount(), 1);
    QCOMPARE(form->StringGrid1->FixedCols(), 0);
    QCOMPARE(form->StringGrid1->FixedRows(), 1);
    QCOMPARE(form->StringGrid1->ColWidths(0), form->Scaled(196));
    QCOMPARE(form->StringGrid1->DefaultRowHeight(), form->Scaled(24));
    QCOMPARE(form->StringGrid1->Color(), forms::clSilver);
    QCOMPARE(form->Color(), forms::clBtnFace);

    QCOMPARE(window->font().pointSize(), 8);
    QCOMPARE(GridOf(*form)->font().pointSize(), 8);
    QCOMPARE(ButtonOf(*form)->font().pointSize(), 8);
    QVERIFY(ButtonOf(*form)->font().family() != "MS Sans Serif");
    QVERIFY(!form->BitBtn1->ParentFont());

    auto *button = static_cast<QPushButton *>(ButtonOf(*form));
    QCOMPARE(button->text(), Q(kReadyCaption));
    QVERIFY(!button->icon().isNull());
    QVERIFY(button->isDefault());
    QCOMPARE(form->BitBtn1->Kind(), forms::bkOK);
    QCOMPARE(form->BitBtn1->ModalResult(), int(forms::mrOk));
    QVERIFY(form->StringGrid1->Focused());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(form->BitBtn1->Focused());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(form->StringGrid1->Focused());
    QVERIFY(!QApplication::windowIcon().isNull());
    QCOMPARE(QApplication::windowIcon().availableSizes().value(0), QSize(32, 32));
}

void TestUnit1::unknownExceptionIsReported()
{
    BoxCloser closer;
    forms::Application->Dispatch(nullptr, [] { throw 42; });
    QVERIFY(closer.Seen().shown);
    QCOMPARE(closer.Seen().icon, QMessageBox::Critical);
    QVERIFY(!closer.Seen().text.isEmpty());
    QVERIFY(!forms::Application->Terminated());
}

void TestUnit1::emptyFolderWarnsAndEnds()
{
    ScriptFolder folder;
    const auto form = ShowForm();
    QCOMPARE(form->StringGrid1->RowCount(), 2);
    QCOMPARE(form->StringGrid1->Cells(0, 1), std::string());

    BoxCloser closer;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    const Report &report = closer.Seen();
    QVERIFY(report.shown);
    QCOMPARE(report.icon, QMessageBox::Warning);
    QCOMPARE(report.title, Q(kNoScriptTitle));
    QCOMPARE(report.text, Q(kNoScriptText));
    QCOMPARE(report.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(report.ownedByApplication);
    QVERIFY(forms::Application->Terminated());
    QCOMPARE(forms::Application->ExitCode(), 0);
}

int main(int argc, char **argv)
{
    forms::TApplication application(argc, argv);
    forms::Application->Initialize();
    TestUnit1 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_unit1.moc"
