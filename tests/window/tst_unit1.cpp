// The main window as a user meets it: the script list and how it follows the folder, the
// convert button's states, Enter, Escape, a double click, the list's keys, mouse and wheel, a
// failed conversion, the notes, the window's size and look in every theme, and the
// empty-folder warning. Runs offscreen; what assistive technology is told is tests/a11y's.
#include "Unit1.h"
#include "WindowTest.h"

#include "ConvertScript.h"
#include "Files.h"
#include "InOutError.h"
#include "ScriptList.h"
#include "TempFolder.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QApplication>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QWheelEvent>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using ByteList = QList<QByteArray>;

using namespace window_test;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::WorkingFiles;
using testsupport::WriteFile;

namespace {

// A length of Unit1.ui, at 96 dpi, in pixels at the screen's logical dpi.
int Scaled(const QWidget &window, int length)
{
    // The division is done in floating point and rounded to the nearest pixel, halves away from
    // zero: 25 stays 25 at 96 dpi and becomes 31 at 120 dpi (31.25), while 254 becomes 318
    // (317.5). A sum of scaled lengths can thus differ by a pixel from the scaled sum, so scale
    // the whole length, as looks() does with 197 and not 196 + 1.
    return int(std::lround(length * window.screen()->logicalDotsPerInch() / 96));
}

// The middle of a row of the list, in the coordinates of its cells' viewport.
QPoint RowPoint(const TForm1 &form, int row)
{
    // The point suits events sent to Grid(form)->viewport(), not to the table itself, whose origin
    // lies above the header. The row has to be scrolled into view, or the point falls outside the
    // viewport.
    return Grid(form)->visualRect(Grid(form)->model()->index(row, 0)).center();
}

// The height of a row of the list, its grid line included.
int RowPitch(const TForm1 &form) { return Grid(form)->rowHeight(0); }

// Reads the colour the button is told to use, not the pixels drawn. A style may draw something
// else, which is why readableInEveryTheme() measures the grabbed image instead.
QColor ButtonTextColor(const TForm1 &form)
{
    return Button(form)->palette().color(QPalette::ButtonText);
}

// What a text of the window is read from, for the table of texts.
enum class TextPlace {
    WindowTitle,
    ButtonReady,
    ButtonDone,
    ListHeader,
    // The two warning texts need a folder without scripts; the other places need one with a script
    // in it.
    WarningTitle,
    WarningText,
    // Needs a script that the conversion refuses, which texts() gets by making it read-only.
    ReportTitle
};

// The inputs that could highlight another row than the current one, or several.
enum class Input {
    Click,
    Drag,
    ShiftDown,
    ShiftEnd,
    CtrlA,
    CtrlClickOnCurrent,
    SelectAroundCurrent,
    CtrlSpace,
    // These last two go through the accessibility interface and send no key or mouse event, so
    // handling of events alone would not keep the rule of one highlighted row for them.
    AccessibleSelect,
    AccessibleUnselect
};

// Themes as the application's palette: the style's own (light), a dark desktop's (KDE's
// Breeze Dark, whose white text on its light blue highlight is only 2.2:1), and a high-contrast
// one (Windows' High Contrast Black).
enum class Theme { Light, Dark, HighContrast };

// The style given must be the one in use for the test, since the light theme is that style's own
// palette. The other two are built here and do not depend on the style.
QPalette ThemePalette(Theme theme, const QStyle &style)
{
    if (theme == Theme::Light)
        return style.standardPalette();
    struct Colours {
        QColor window, text, base, highlight, highlightedText;
    };
    const Colours c = theme == Theme::Dark
        ? Colours{QColor(0x31, 0x36, 0x3B), QColor(0xEF, 0xF0, 0xF1), QColor(0x23, 0x26, 0x29),
                  QColor(0x3D, 0xAE, 0xE9), QColor(0xEF, 0xF0, 0xF1)}
        : Colours{Qt::black, Qt::white, Qt::black, QColor(0x1A, 0xEB, 0xFF), Qt::black};
    // Qt works out the shades that frames and bevels use (light, mid, dark) from this one colour;
    // the roles set below then replace the ones a reader sees. setColor without a group sets the
    // active, inactive and disabled colours alike, so the measured colours do not hang on whether
    // the window is active.
    QPalette palette(c.window);
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Button})
        palette.setColor(role, c.window);
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::ButtonText, QPalette::Text, QPalette::BrightText})
        palette.setColor(role, c.text);
    palette.setColor(QPalette::Base, c.base);
    palette.setColor(QPalette::AlternateBase, c.window);
    palette.setColor(QPalette::Highlight, c.highlight);
    palette.setColor(QPalette::HighlightedText, c.highlightedText);
    return palette;
}

// The application's style and palette for one test, put back after it.
class StyleScope {
public:
    // The old style and palette are read in the initialiser list, before the body changes either.
    // The style is kept by name because QApplication owns the style object and deletes it when
    // another is set: a pointer would dangle.
    StyleScope(const QString &style, Theme theme)
        : style_(QApplication::style()->name()),
          palette_(QApplication::palette())
    {
        QApplication::setStyle(style);
        // Must follow setStyle: for the light theme the palette is asked of the style now in
        // force.
        QApplication::setPalette(ThemePalette(theme, *QApplication::style()));
    }
    StyleScope(const StyleScope &) = delete;
    StyleScope &operator=(const StyleScope &) = delete;
    // Make the scope before the window, so that the window is destroyed first and never lives on
    // under the restored style. The palette is put back last, so it is what stays, whatever the
    // change of style does to it.
    ~StyleScope()
    {
        QApplication::setStyle(style_);
        QApplication::setPalette(palette_);
    }

private:
    QString style_;
    QPalette palette_;
};

// Relative luminance as the WCAG contrast rule defines it: the sRGB curve is undone for each
// channel, then the channels are weighted by how bright the eye finds them. Black gives 0, white
// 1, and the middle gray #808080 only about 0.216, since the curve is far from linear.
double Luminance(const QColor &color)
{
    const auto channel
        = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF())
        + 0.0722 * channel(color.blueF());
}

// The order of the colours does not matter: the lighter one always goes on top. The result runs
// from 1 (the same luminance) to 21 (white and black: 1.05 / 0.05). Black on the list's silver
// #C0C0C0 gives about 0.577 / 0.05 = 11.54.
double Contrast(const QColor &a, const QColor &b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The ground of a drawn region (its commonest colour) and its text (the colour that stands
// out most on that ground); the contrast between them, as a reader sees it.
struct Ink {
    QColor ground;
    // Stays an invalid colour, with the contrast at 1, when the region holds a single colour. A
    // region without text therefore fails the tests' thresholds of 3 and 4.5.
    QColor text;
    double contrast = 1;
};

// Works in two passes, because no contrast can be taken before the ground is known. Of 900 silver
// pixels, 60 black and 40 gray (#808080), silver is the ground; gray reaches about 2.2 on it and
// black 11.5, so black is the text. Smoothed edges of letters lose in this way to their full
// colour. The region must lie inside the image and hold more ground than ink, with frames and
// icons left out, or one of those is taken for the text.
Ink InkOf(const QImage &image, const QRect &region)
{
    QHash<QRgb, int> counts;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            ++counts[image.pixel(x, y)];
    Ink ink;
    int most = 0;
    // On a tie the colour met first wins, and a QHash has no fixed order, so the result is only
    // steady where one colour clearly prevails.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            ink.ground = QColor::fromRgb(it.key());
        }
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double contrast = Contrast(QColor::fromRgb(it.key()), ink.ground);
        if (contrast > ink.contrast) {
            ink.contrast = contrast;
            ink.text = QColor::fromRgb(it.key());
        }
    }
    return ink;
}

// The bands of rows with ink in an image of text on a plain ground: its lines as drawn.
int InkLines(const QImage &image)
{
    // The top left pixel stands for the ground, so the image needs a margin without text there.
    const QRgb ground = image.pixel(0, 0);
    int lines = 0;
    bool inLine = false;
    for (int y = 0; y < image.height(); ++y) {
        bool ink = false;
        // A contrast above 2 is asked for, so that the faintest smoothing around letters does not
        // join two lines. The scan of a row ends at its first such pixel.
        for (int x = 0; x < image.width() && !ink; ++x)
            ink = Contrast(QColor::fromRgb(image.pixel(x, y)), QColor::fromRgb(ground)) > 2;
        // Adds 1 only where ink begins after a plain row: rows of plain, ink, ink, plain, ink
        // count as 2. Lines that touch with no plain row between them count as one, so the result
        // can be too low for tightly set text.
        lines += ink && !inLine;
        inLine = ink;
    }
    return lines;
}

// The same hue, no lighter: the colour is the other or the other darkened.
bool IsShadeOf(const QColor &shade, const QColor &colour)
{
    return std::abs(shade.hsvHue() - colour.hsvHue()) <= 3 && shade.value() <= colour.value();
}

// The first arg call fills three places at once, so a percent sign in one of its texts is not
// taken for a place; the number then goes into the one left. An example: "a name: #000000 on
// #c0c0c0, 11.54:1".
QString Describe(const char *what, const Ink &ink)
{
    return QString("%1: %2 on %3, %4:1")
        .arg(what, ink.text.name(), ink.ground.name())
        .arg(ink.contrast, 0, 'f', 2);
}

} // namespace

// Lets the enums travel in a QVariant, as the columns of a test's data do. The macro specialises a
// global template and so has to stand outside the unnamed namespace, after the enums are complete.
Q_DECLARE_METATYPE(TextPlace)
Q_DECLARE_METATYPE(Input)
Q_DECLARE_METATYPE(Theme)

class TestUnit1 : public QObject {
    Q_OBJECT

private slots:
    void texts_data();
    void texts();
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
    void tabOrder();
    void oneRowHighlighted_data();
    void oneRowHighlighted();
    void readableInEveryTheme_data();
    void readableInEveryTheme();
    void focusShows_data();
    void focusShows();
    void listChanges_data();
    void listChanges();
    void listFollowsTheFolder();
    void burstOfScripts();
    void notReadDuringAConversion();
    void doneStaysUntilPressed();
    void growsAndShrinks();
    void folderIsNamed();
    void notesAfterDone();
    void longNamesStayApart();
    void longNameInAReportWraps();
    void endShowsWholeRows();
    void emptyFolderWarnsAndEnds(); // last: it runs and ends the application's event loop
};

// Every text of the window, as a user reads it.
void TestUnit1::texts_data()
{
    QTest::addColumn<TextPlace>("place");
    QTest::addColumn<QString>("text");
    QTest::newRow("the window's title")
        << TextPlace::WindowTitle << QString("Убрать chr(13) из CGI");
    QTest::newRow("the button, ready")
        << TextPlace::ButtonReady << QString("Убрать chr(13) из CGI");
    QTest::newRow("the button, done") << TextPlace::ButtonDone << QString("ГОТОВО!");
    QTest::newRow("the list's header") << TextPlace::ListHeader << QString("Имя файла");
    QTest::newRow("the empty folder's warning, title")
        << TextPlace::WarningTitle << QString("Внимание!");
    QTest::newRow("the empty folder's warning, text")
        << TextPlace::WarningText
        << QString("В каталоге, где установлена данная программа, нет ни одного cgi-файла для "
                   "преобразования!");
    QTest::newRow("a failure's report, title") << TextPlace::ReportTitle << QString("cgi-lf");
}

// One row of the table, one fresh folder and window. The place decides what is put in the folder,
// whether the button is pressed and where the text is read.
void TestUnit1::texts()
{
    QFETCH(TextPlace, place);
    QFETCH(QString, text);
    TempFolder folder;
    const bool empty = place == TextPlace::WarningTitle || place == TextPlace::WarningText;
    // The file has to exist before the window is made below. Mode 0444 makes the conversion refuse
    // the script, which is the way to a report here; 0644 lets it through.
    if (!empty)
        WriteFile("a.cgi", "1\r\n", place == TextPlace::ReportTitle ? 0444 : 0644);
    // The window is not shown: its texts can be read and a click sent straight to its button all
    // the same. Being const does not hinder the click, since findChild gives a plain pointer to
    // the child.
    const TForm1 form;
    QString shown;
    // Has to run before a click that opens a box: that click does not return until the box is
    // closed, and the closer's timer, served by the box's own event loop, is what closes it. Where
    // no box comes it changes nothing.
    BoxCloser closer;
    switch (place) {
    case TextPlace::WindowTitle:
        shown = form.windowTitle();
        break;
    case TextPlace::ButtonReady:
        shown = Button(form)->text();
        break;
    case TextPlace::ButtonDone:
        QTest::mouseClick(Button(form), Qt::LeftButton);
        // The file is checked along with the caption, so that "ГОТОВО!" is not accepted from a
        // button that converted nothing.
        QCOMPARE(ReadFile("a.cgi"), std::string("1\n"));
        shown = Button(form)->text();
        break;
    case TextPlace::ListHeader:
        shown = Grid(form)->model()->headerData(0, Qt::Horizontal).toString();
        break;
    case TextPlace::WarningTitle:
    case TextPlace::WarningText:
    case TextPlace::ReportTitle:
        // The same click leads to either box: with the empty folder to the warning, with the
        // read-only script to the report. Only WarningText reads the box's text; the other two
        // places read its title.
        QTest::mouseClick(Button(form), Qt::LeftButton);
        QVERIFY(closer.Seen().shown);
        shown = place == TextPlace::WarningText ? closer.Seen().text : closer.Seen().title;
        break;
    }
    QCOMPARE(shown, text);
}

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
    QTest::newRow("my-temp.cgi") << ByteList{"my-temp.cgi", "a.cgi"} << ByteList{}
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
    // Checked before the loop: asking for a row that is not there gives an empty name, which would
    // blur the failure message.
    QCOMPARE(RowCount(form), int(rows.size()));
    for (int row = 0; row < rows.size(); ++row)
        QVERIFY2(NameAt(form, row) == rows[row].toStdString(),
                 qPrintable(QString("row %1 holds '%2'")
                                .arg(row)
                                .arg(QString::fromStdString(NameAt(form, row)))));
    // The first row is current from the start, also when it is the lone empty one.
    QCOMPARE(CurrentRow(form), 0);
}

void TestUnit1::namesShownApart_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("space") << QByteArray("a b.cgi") << QString("a b.cgi");
    // Shown as a backslash and an n. The row "backslash n" below has those two characters in the
    // name itself, and its backslash is doubled; without the doubling both names would read the
    // same.
    QTest::newRow("newline") << QByteArray("a\nb.cgi") << QString("a\\nb.cgi");
    QTest::newRow("tab") << QByteArray("a\tb.cgi") << QString("a\\tb.cgi");
    QTest::newRow("backslash n") << QByteArray("a\\nb.cgi") << QString("a\\\\nb.cgi");
    // This name and the next differ in one byte that is not UTF-8. Decoded in the usual way both
    // bytes would become the same replacement character, so the escape has to carry the byte's
    // value.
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
    // The literal is split because a hexadecimal escape in C++ takes in the hexadecimal digits
    // that follow: joined, the "a" of "a.cgi" would become part of the last escape.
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
    // The row keeps two things apart: the text it shows, which may be escaped, and the bytes under
    // Qt::UserRole. The file read back below has the raw name, so a conversion that went by the
    // shown text would miss it.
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
    QCOMPARE(ButtonTextColor(form), QColor(0xC0, 0, 0));
    QVERIFY(button.isEnabled());
    QVERIFY(WorkingFiles().empty());

    // Back to ready; no file is touched, not even the one that is now converted.
    ::unlink("a.cgi");
    QTest::mouseClick(&button, Qt::LeftButton);
    QVERIFY(!Exists("a.cgi"));
    QVERIFY(WorkingFiles().empty());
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
    SKIP_WITHOUT_WINDOW_ACTIVATION();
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
    // Slow work (a sanitizer's build) shows the progress, which has the focus while it is up:
    // the window gets it back through the window system.
    QTRY_VERIFY(Grid(*form)->hasFocus());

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
    SKIP_WITHOUT_WINDOW_ACTIVATION();
    TempFolder folder;
    WriteFile("a.cgi", "1\r\n");
    const auto form = ShowForm();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // Escape is tried again from the button, as the key takes another path to the window from
    // there.
    Button(*form)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // Lets the event loop run, so that a close that was only queued would have happened before the
    // window is checked.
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
    // The pair of clicks passes through two states: the first converts the file and shows
    // "ГОТОВО!", the second puts the ready caption back. A converted file under a ready button
    // therefore proves that both presses counted.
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
    QVERIFY(WorkingFiles().empty());
}

void TestUnit1::escapedExceptionsAreReported_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("a name that looks like markup") << 0 << QString("Cannot open '<b>x</b>.cgi'");
    QTest::newRow("not a std::exception") << 1 << QString("Неизвестная ошибка");
}

void TestUnit1::escapedExceptionsAreReported()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    // No window is made here: RunHandler alone turns what the function throws into a box. The
    // closer must exist first, as the call returns only after the box is closed.
    BoxCloser closer;
    RunHandler([kind] {
        if (kind == 0)
            throw std::runtime_error("Cannot open '<b>x</b>.cgi'");
        // An int carries no message, so the box has to fall back on a general text.
        throw 42;
    });
    QVERIFY(closer.Seen().shown);
    QCOMPARE(closer.Seen().icon, QMessageBox::Critical);
    QCOMPARE(closer.Seen().title, QString("cgi-lf"));
    QCOMPARE(closer.Seen().text, text);
    QCOMPARE(closer.Seen().textFormat, Qt::PlainText);
}

// Seven scripts are more than the list can show at once, which the scroll bar checked below
// confirms; paging and scrolling need that. Rows are counted from 0, so row 1 is "2.cgi". The
// steps build on each other: each expected row follows from the one before.
void TestUnit1::gridKeysMouseAndWheel()
{
    SKIP_WITHOUT_WINDOW_ACTIVATION();
    TempFolder folder;
    for (const char *name : {"1.cgi", "2.cgi", "3.cgi", "4.cgi", "5.cgi", "6.cgi", "7.cgi"})
        WriteFile(name, "x");
    const auto form = ShowForm();
    QTableView &grid = *Grid(*form);
    QCOMPARE(RowCount(*form), 7);
    QVERIFY(grid.verticalScrollBar()->isVisible());
    QVERIFY(!grid.horizontalScrollBar()->isVisible());
    const QRect headerPlace = grid.horizontalHeader()->geometry();

    // Looks up the focus widget at each press, so a key that moved the focus away would show in
    // the next check.
    const auto key = [](Qt::Key k) { QTest::keyClick(QApplication::focusWidget(), k); };
    key(Qt::Key_Up);
    QCOMPARE(CurrentRow(*form), 0);
    key(Qt::Key_Down);
    QCOMPARE(CurrentRow(*form), 1);
    // A page is five rows at this height: from row 1 to row 6, the last, and back from 6 to 1 with
    // Page Up below. A change of the list's height or row height changes these numbers.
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
    // A delta of 120 is one notch of a common wheel, and a negative one turns it down. The event
    // goes straight to the cells, with a point inside them.
    const auto wheel = [cells](int delta) {
        const QPointF at(20, 40);
        QWheelEvent event(at, cells->mapToGlobal(at), {}, QPoint(0, delta), Qt::NoButton, {},
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(cells, &event);
    };
    wheel(-120);
    QCOMPARE(CurrentRow(*form), 1);
    QCOMPARE(grid.verticalScrollBar()->value(), 0);
    // Half a notch moves nothing, and the second half completes the row: -60 - 60 = -120. Fine
    // wheels and touchpads send such parts, which have to be added up and not dropped.
    wheel(-60);
    QCOMPARE(CurrentRow(*form), 1);
    wheel(-60);
    QCOMPARE(CurrentRow(*form), 2);
    // From row 2 three notches up give 1, 0 and 0: the top row holds.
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
    // Ties the highlight to the conversion: row 1 is "2.cgi", which gains its missing line end,
    // while "4.cgi" in row 3, where the drag ended, stays as it was.
    QTest::mouseClick(Button(*form), Qt::LeftButton);
    QCOMPARE(ReadFile("2.cgi"), std::string("x\n"));
    QCOMPARE(ReadFile("4.cgi"), std::string("x"));

    // No editing: a double click on a name opens no editor and changes nothing.
    QTest::mouseDClick(cells, Qt::LeftButton, {}, RowPoint(*form, 0));
    // A QLineEdit is what Qt's item views open to edit a text by default.
    QVERIFY(!grid.findChild<QLineEdit *>());
    QCOMPARE(ShownAt(*form, 0), QString("1.cgi"));
}

void TestUnit1::looks()
{
    TempFolder folder;
    WriteFile("a.cgi", "1\r\n");
    WriteFile("b.cgi", "2\r\n");
    // Centred on the screen, where the window asks to be put: a platform may put it elsewhere
    // (a Wayland client neither chooses nor learns where its window is).
    {
        const TForm1 unshown;
        QCOMPARE(unshown.geometry().center(), unshown.screen()->geometry().center());
    }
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
    // A cell of 196 x 24 and the grid line to its right and below it.
    QCOMPARE(Grid(*form)->columnWidth(0), Scaled(window, 197));
    QCOMPARE(RowPitch(*form), Scaled(window, 25));
    QCOMPARE(Grid(*form)->horizontalHeader()->height(), RowPitch(*form));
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
    const int pitch = RowPitch(*form);
    const int x = Grid(*form)->columnWidth(0) - 10;
    QVERIFY(IsShadeOf(cells.pixelColor(x, pitch / 2),
                      QApplication::palette().color(QPalette::Highlight)));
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
}

void TestUnit1::tabOrder()
{
    SKIP_WITHOUT_WINDOW_ACTIVATION();
    TempFolder folder;
    WriteFile("a.cgi", "1\r\n");
    const auto form = ShowForm();
    QVERIFY(Grid(*form)->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(Button(*form)->hasFocus());
    // With two controls, a second Tab has to come round to the list again.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(Grid(*form)->hasFocus());
}

void TestUnit1::oneRowHighlighted_data()
{
    QTest::addColumn<Input>("input");
    QTest::addColumn<int>("current");
    // From row 1 of seven.
    QTest::newRow("a click on row 3") << Input::Click << 3;
    QTest::newRow("a drag from row 1 to row 4") << Input::Drag << 1;
    QTest::newRow("Shift+Down twice") << Input::ShiftDown << 3;
    QTest::newRow("Shift+End") << Input::ShiftEnd << 6;
    QTest::newRow("Ctrl+A") << Input::CtrlA << 1;
    QTest::newRow("Ctrl+click on the current row") << Input::CtrlClickOnCurrent << 1;
    QTest::newRow("a program selects rows 0 to 3") << Input::SelectAroundCurrent << 1;
    QTest::newRow("Ctrl+Space") << Input::CtrlSpace << 1;
    QTest::newRow("assistive technology selects row 4") << Input::AccessibleSelect << 4;
    QTest::newRow("assistive technology unselects the current row")
        << Input::AccessibleUnselect << 1;
}

// Whatever the input, one row is highlighted, the current one, and it is the one the button
// converts.
void TestUnit1::oneRowHighlighted()
{
    QFETCH(Input, input);
    QFETCH(int, current);
    TempFolder folder;
    const std::vector<std::string> names{"0.cgi", "1.cgi", "2.cgi", "3.cgi",
                                         "4.cgi", "5.cgi", "6.cgi"};
    for (const std::string &name : names)
        WriteFile(name, "x\r\n");
    const auto form = ShowForm();
    QTableView &grid = *Grid(*form);
    SetCurrentRow(*form, 1);
    QWidget *cells = grid.viewport();
    QAccessibleTableInterface *table
        = QAccessible::queryAccessibleInterface(&grid)->tableInterface();
    QVERIFY(table);

    switch (input) {
    case Input::Click:
        QTest::mouseClick(cells, Qt::LeftButton, {}, RowPoint(*form, 3));
        break;
    case Input::Drag:
        QTest::mousePress(cells, Qt::LeftButton, {}, RowPoint(*form, 1));
        for (int row = 2; row <= 4; ++row)
            QTest::mouseMove(cells, RowPoint(*form, row));
        QTest::mouseRelease(cells, Qt::LeftButton, {}, RowPoint(*form, 4));
        break;
    case Input::ShiftDown:
        QTest::keyClick(&grid, Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(&grid, Qt::Key_Down, Qt::ShiftModifier);
        break;
    case Input::ShiftEnd:
        QTest::keyClick(&grid, Qt::Key_End, Qt::ShiftModifier);
        break;
    case Input::CtrlA:
        QTest::keyClick(&grid, Qt::Key_A, Qt::ControlModifier);
        break;
    case Input::CtrlClickOnCurrent:
        QTest::mouseClick(cells, Qt::LeftButton, Qt::ControlModifier, RowPoint(*form, 1));
        break;
    case Input::CtrlSpace:
        QTest::keyClick(&grid, Qt::Key_Space, Qt::ControlModifier);
        break;
    case Input::SelectAroundCurrent:
        grid.selectionModel()->select(
            QItemSelection(grid.model()->index(0, 0), grid.model()->index(3, 0)),
            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        break;
    case Input::AccessibleSelect:
        QVERIFY(table->selectRow(4));
        break;
    case Input::AccessibleUnselect:
        table->unselectRow(1);
        break;
    }

    QCOMPARE(CurrentRow(*form), current);
    const QModelIndexList selected = grid.selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().row(), current);
    QCOMPARE(table->selectedRowCount(), 1);
    QCOMPARE(table->selectedRows(), QList<int>{current});

    QTest::mouseClick(Button(*form), Qt::LeftButton);
    for (int row = 0; row < int(names.size()); ++row)
        QVERIFY2(ReadFile(names[row]) == (row == current ? "x\n" : "x\r\n"),
                 qPrintable(QString("row %1 after the click").arg(row)));
}

void TestUnit1::readableInEveryTheme_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<Theme>("theme");
    // Two styles by three themes give six rows, named like "Fusion, dark".
    for (const char *style : {"Fusion", "Windows"})
        for (const auto &[name, theme] : {std::pair{"light", Theme::Light},
                                          {"dark", Theme::Dark},
                                          {"high contrast", Theme::HighContrast}})
            QTest::newRow(qPrintable(QString("%1, %2").arg(style, name)))
                << QString(style) << theme;
}

// Read off the drawn window: every text reaches 4.5:1 on its ground (the names, the current
// row's name, the header, the button's caption in both states, the folder's line and the
// notes), and the current row stands out from the other rows by 3:1 wherever the focus is.
void TestUnit1::readableInEveryTheme()
{
    QFETCH(QString, style);
    QFETCH(Theme, theme);
    const StyleScope scope(style, theme);
    TempFolder folder;
    WriteFile("a.cgi", "1\r\n");
    WriteFile("b.cgi", "2\r\n");
    const auto form = ShowForm();
    QTableView &grid = *Grid(*form);
    QPushButton &button = *Button(*form);
    // The glyph is no text: without it the caption is all that stands out on the face.
    button.setIcon(QIcon());

    const auto inkOf = [](QWidget &widget, int inset) {
        const QImage drawn = widget.grab().toImage();
        return InkOf(drawn,
                     QRect(QPoint(0, 0), drawn.size()).adjusted(inset, inset, -inset, -inset));
    };
    const auto rowInk = [&](int row) {
        // Inside the focus frame and the grid lines.
        const QRect place = grid.visualRect(grid.model()->index(row, 0)).adjusted(3, 3, -3, -3);
        return InkOf(grid.viewport()->grab().toImage(), place);
    };
    const Ink current = rowInk(0);
    const Ink name = rowInk(1);
    QVERIFY2(IsShadeOf(current.ground, QApplication::palette().color(QPalette::Highlight)),
             qPrintable(current.ground.name() + " is no shade of the theme's highlight"));
    QVERIFY2(current.contrast >= 4.5, qPrintable(Describe("the current row", current)));
    QVERIFY2(name.contrast >= 4.5, qPrintable(Describe("a name", name)));
    const double apart = Contrast(current.ground, name.ground);
    QVERIFY2(apart >= 3, qPrintable(QString("the current row %1:1 from the others").arg(apart)));
    const Ink title = inkOf(*grid.horizontalHeader(), 3);
    QVERIFY2(title.contrast >= 4.5, qPrintable(Describe("the header", title)));
    const Ink ready = inkOf(button, 5);
    QVERIFY2(ready.contrast >= 4.5, qPrintable(Describe("the button, ready", ready)));
    const Ink line = inkOf(*form->findChild<QLabel *>("Label2"), 0);
    QVERIFY2(line.contrast >= 4.5, qPrintable(Describe("the folder's line", line)));

    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(ReadFile("a.cgi"), std::string("1\n"));
    form->ShowNotes({QString("Заметка о сценарии.")});
    const Ink notes = inkOf(*form->findChild<QLabel *>("Label1"), 0);
    QVERIFY2(notes.contrast >= 4.5, qPrintable(Describe("the notes", notes)));
    // The focus on the button: the current row still stands out from the others.
    button.setFocus();
    QVERIFY(!grid.hasFocus());
    const Ink unfocused = rowInk(0);
    QCOMPARE(unfocused.ground, current.ground);
    QVERIFY2(unfocused.contrast >= 4.5, qPrintable(Describe("the current row", unfocused)));
    grid.setFocus();
    const Ink done = inkOf(button, 5);
    QVERIFY2(done.contrast >= 4.5, qPrintable(Describe("the button, done", done)));
    QVERIFY2(done.text.red() > 2 * done.text.green(), qPrintable(done.text.name() + " is no red"));
    qInfo("| %s | %s | %s | %.2f | %s | %s | %s | %s | %s |", QTest::currentDataTag(),
          qPrintable(Describe("names", name)), qPrintable(Describe("current row", current)), apart,
          qPrintable(Describe("header", title)), qPrintable(Describe("button ready", ready)),
          qPrintable(Describe("button done", done)), qPrintable(Describe("folder", line)),
          qPrintable(Describe("notes", notes)));
}

void TestUnit1::focusShows_data()
{
    QTest::addColumn<QString>("style");
    QTest::newRow("Fusion") << QString("Fusion");
    QTest::newRow("Windows") << QString("Windows");
}

// The window with the focus on the list and with the focus on the button look different
// where each control is: whichever has the focus shows it. The focus moves as a click would
// move it, not by Tab, after which some styles show more.
void TestUnit1::focusShows()
{
    SKIP_WITHOUT_WINDOW_ACTIVATION();
    QFETCH(QString, style);
    const StyleScope scope(style, Theme::Light);
    TempFolder folder;
    WriteFile("a.cgi", "1\r\n");
    const auto form = ShowForm();
    // Events are processed between the change of focus and the grab, so that pending updates are
    // in the picture. The whole window is grabbed, which gives both controls from one moment.
    const auto grabWithFocusOn = [&form](QWidget *control) {
        control->setFocus(Qt::MouseFocusReason);
        QApplication::processEvents();
        return form->grab().toImage();
    };
    const QImage onList = grabWithFocusOn(Grid(*form));
    QVERIFY(Grid(*form)->hasFocus());
    const QImage onButton = grabWithFocusOn(Button(*form));
    QVERIFY(Button(*form)->hasFocus());
    const qreal ratio = onList.devicePixelRatio();
    for (const QWidget *control :
         {static_cast<QWidget *>(Grid(*form)), static_cast<QWidget *>(Button(*form))}) {
        const QRect place = control->geometry();
        // Turns widget coordinates into the image's pixels: at a ratio of 2 the place (12, 192) of
        // 217 x 25 becomes (24, 384) of 434 x 50.
        const QRect pixels(place.topLeft() * ratio, place.size() * ratio);
        // Across the two pictures each control is seen once with the focus and once without, so
        // one comparison for each is enough.
        QVERIFY2(onList.copy(pixels) != onButton.copy(pixels),
                 qPrintable(control->objectName() + " looks the same with and without the focus"));
    }
}

void TestUnit1::listChanges_data()
{
    QTest::addColumn<ByteList>("before");
    QTest::addColumn<ByteList>("after");
    QTest::addColumn<bool>("reset");
    const ByteList abc{"a.cgi", "b.cgi", "c.cgi"};
    QTest::newRow("one first") << abc << ByteList{"0.cgi", "a.cgi", "b.cgi", "c.cgi"} << false;
    QTest::newRow("one between") << abc << ByteList{"a.cgi", "a1.cgi", "b.cgi", "c.cgi"} << false;
    QTest::newRow("one last") << abc << ByteList{"a.cgi", "b.cgi", "c.cgi", "d.cgi"} << false;
    QTest::newRow("the first gone") << abc << ByteList{"b.cgi", "c.cgi"} << false;
    QTest::newRow("the middle gone") << abc << ByteList{"a.cgi", "c.cgi"} << false;
    QTest::newRow("the last gone") << abc << ByteList{"a.cgi", "b.cgi"} << false;
    QTest::newRow("renamed") << abc << ByteList{"a.cgi", "bb.cgi", "c.cgi"} << false;
    QTest::newRow("both ends changed")
        << abc << ByteList{"0.cgi", "b.cgi", "d.cgi", "e.cgi"} << false;
    QTest::newRow("runs in and out")
        << ByteList{"a.cgi", "b.cgi", "c.cgi", "d.cgi", "e.cgi", "f.cgi"}
        << ByteList{"a.cgi", "a1.cgi", "a2.cgi", "d.cgi", "f.cgi", "g.cgi", "h.cgi"} << false;
    QTest::newRow("none alike") << abc << ByteList{"x.cgi", "y.cgi"} << true;
    QTest::newRow("all gone") << abc << ByteList{} << true;
    QTest::newRow("the first") << ByteList{} << abc << true;
}

// The list's rows become the new names, through changes that Qt's model checker finds
// consistent; where a name stays, its row is kept (so the current row and the selection).
void TestUnit1::listChanges()
{
    QFETCH(ByteList, before);
    QFETCH(ByteList, after);
    QFETCH(bool, reset);
    const auto names = [](const ByteList &list) {
        std::vector<std::string> out;
        for (const QByteArray &name : list)
            out.push_back(name.toStdString());
        return out;
    };
    ScriptList list;
    list.SetNames(names(before));
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    std::vector<QPersistentModelIndex> rows;
    for (int row = 0; row < list.rowCount(); ++row)
        rows.emplace_back(list.index(row, 0));
    int resets = 0;
    QObject::connect(&list, &QAbstractItemModel::modelReset, [&resets] { ++resets; });

    QVERIFY(list.SetNames(names(after)));
    QCOMPARE(list.Names(), int(after.size()));
    QCOMPARE(list.rowCount(), std::max(1, int(after.size())));
    for (int row = 0; row < int(after.size()); ++row)
        QCOMPARE(list.index(row, 0).data(ScriptList::NameRole).toByteArray(), after[row]);
    QCOMPARE(resets, reset ? 1 : 0);
    if (!reset)
        for (std::size_t row = 0; row < rows.size(); ++row)
            QCOMPARE(rows[row].isValid(), after.contains(before[qsizetype(row)]));
    QVERIFY(!list.SetNames(names(after)));
}

// The list follows its folder: scripts made, removed and renamed while the window is open
// come and go in their sorted place, and the current row keeps its name.
void TestUnit1::listFollowsTheFolder()
{
    TempFolder folder;
    WriteFile("a.cgi", "1\r\n");
    WriteFile("c.cgi", "3\r\n");
    const auto form = ShowForm();
    SetCurrentRow(*form, 1);
    const auto rows = [&form] {
        QStringList shown;
        for (int row = 0; row < RowCount(*form); ++row)
            shown.append(QString::fromStdString(NameAt(*form, row)));
        return shown;
    };

    WriteFile("b.cgi", "2\r\n");
    WriteFile("d.txt", "x");
    WriteFile("e.cgi", "5\r\n");
    QTRY_COMPARE(rows(), QStringList({"a.cgi", "b.cgi", "c.cgi", "e.cgi"}));
    QCOMPARE(NameAt(*form, CurrentRow(*form)), std::string("c.cgi"));

    QVERIFY(::rename("a.cgi", "f.cgi") == 0);
    QTRY_COMPARE(rows(), QStringList({"b.cgi", "c.cgi", "e.cgi", "f.cgi"}));
    QCOMPARE(NameAt(*form, CurrentRow(*form)), std::string("c.cgi"));

    // The current script gone, a neighbour is current, and the button converts that one.
    QVERIFY(::unlink("c.cgi") == 0);
    QTRY_COMPARE(rows(), QStringList({"b.cgi", "e.cgi", "f.cgi"}));
    const std::string current = NameAt(*form, CurrentRow(*form));
    QVERIFY2(current == "b.cgi" || current == "e.cgi", current.c_str());
    QCOMPARE(Grid(*form)->selectionModel()->selectedRows().size(), 1);

    // F5 reads at once, before the folder's own news comes.
    WriteFile("0.cgi", "0\r\n");
    QTest::keyClick(Grid(*form), Qt::Key_F5);
    QCOMPARE(rows(), QStringList({"0.cgi", "b.cgi", "e.cgi", "f.cgi"}));
    QCOMPARE(NameAt(*form, CurrentRow(*form)), current);

    // Every script gone: the one empty row; one back, it is current.
    for (const char *name : {"0.cgi", "b.cgi", "e.cgi", "f.cgi"})
        QVERIFY(::unlink(name) == 0);
    QTRY_COMPARE(rows(), QStringList({""}));
    WriteFile("g.cgi", "7\r\n");
    QTRY_COMPARE(rows(), QStringList({"g.cgi"}));
    QCOMPARE(CurrentRow(*form), 0);
    QTest::mouseClick(Button(*form), Qt::LeftButton);
    QCOMPARE(ReadFile("g.cgi"), std::string("7\n"));
}

// A thousand scripts made while the window is open, one a millisecond, before and after the
// current one: the list takes them in while they come, the current row never leaves its
// script (a screen reader would read each row it passed), and the window goes on answering
// (a timer of its event loop keeps firing) and ends with every one listed.
void TestUnit1::burstOfScripts()
{
    TempFolder folder;
    WriteFile("m.cgi", "1\r\n");
    const auto form = ShowForm();
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    tick.start(5);
    std::atomic<bool> made{false};
    int moves = 0;
    QObject::connect(Grid(*form)->selectionModel(), &QItemSelectionModel::currentChanged,
                     [&moves] { ++moves; });
    std::thread maker([&made] {
        for (int i = 0; i < 1000; ++i) {
            WriteFile((i % 2 ? "a" : "z") + std::to_string(1000 + i) + ".cgi", "x\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        made = true;
    });
    bool grewMeanwhile = false;
    while (!made) {
        QTest::qWait(5);
        grewMeanwhile = grewMeanwhile || (!made && RowCount(*form) > 1);
    }
    maker.join();
    QTRY_COMPARE(RowCount(*form), 1001);
    QVERIFY2(grewMeanwhile, "the list waited for the end of the burst");
    QCOMPARE(NameAt(*form, CurrentRow(*form)), std::string("m.cgi"));
    QCOMPARE(moves, 0);
    QCOMPARE(NameAt(*form, 0), std::string("a1001.cgi"));
    QCOMPARE(NameAt(*form, 500), std::string("m.cgi"));
    QCOMPARE(NameAt(*form, 1000), std::string("z1998.cgi"));
    QVERIFY(ticks > 0);
    qInfo("%d ticks of 5 ms while the list took 1,000 scripts", ticks);
}

// While the button is disabled (a conversion runs, whose working file may be in the folder)
// the folder is not read; it is once the button is back.
void TestUnit1::notReadDuringAConversion()
{
    TempFolder folder;
    WriteFile("a.cgi", "1\r\n");
    const auto form = ShowForm();
    Button(*form)->setEnabled(false);
    WriteFile("b.cgi", "2\r\n");
    QTest::keyClick(Grid(*form), Qt::Key_F5);
    QTest::qWait(400);
    QCOMPARE(RowCount(*form), 1);
    Button(*form)->setEnabled(true);
    QTRY_COMPARE(RowCount(*form), 2);
    QCOMPARE(NameAt(*form, 1), std::string("b.cgi"));
}

// After a success the button says "ГОТОВО!" whichever row is made current, and the next press
// only makes it ready again.
void TestUnit1::doneStaysUntilPressed()
{
    TempFolder folder;
    WriteFile("a.cgi", "1\r\n");
    WriteFile("b.cgi", "2\r\n");
    const auto form = ShowForm();
    QTest::mouseClick(Button(*form), Qt::LeftButton);
    QCOMPARE(ReadFile("a.cgi"), std::string("1\n"));
    QTest::keyClick(Grid(*form), Qt::Key_Down);
    QCOMPARE(CurrentRow(*form), 1);
    WriteFile("c.cgi", "3\r\n");
    QTRY_COMPARE(RowCount(*form), 3);
    QCOMPARE(Button(*form)->text(), QString("ГОТОВО!"));
    QTest::mouseClick(Button(*form), Qt::LeftButton);
    QCOMPARE(Button(*form)->text(), QString("Убрать chr(13) из CGI"));
    QCOMPARE(ReadFile("b.cgi"), std::string("2\r\n"));
    QTest::mouseClick(Button(*form), Qt::LeftButton);
    QCOMPARE(ReadFile("b.cgi"), std::string("2\n"));
}

// The window opens at Unit1.ui's size, which is its smallest; made larger, the list takes
// what it grows by and the button stays at the bottom. The list shows whole rows only.
void TestUnit1::growsAndShrinks()
{
    TempFolder folder;
    for (int i = 0; i < 30; ++i)
        WriteFile(std::to_string(100 + i) + ".cgi", "x");
    const auto form = ShowForm();
    QWidget &window = *form;
    const QSize seed(Scaled(window, 254), Scaled(window, 249));
    QCOMPARE(window.size(), seed);
    QCOMPARE(window.minimumSize(), seed);
    const auto check = [&](const char *when) {
        const QRect grid = Grid(*form)->geometry(), button = Button(*form)->geometry();
        const QWidget *line = form->findChild<QWidget *>("Label2");
        QVERIFY2(line && line->isVisible(), when);
        // Unit1.ui's places, moved by what the window has grown by.
        const int dw = window.width() - seed.width(), dh = window.height() - seed.height();
        QCOMPARE(grid,
                 QRect(Scaled(window, 12), Scaled(window, 8), Scaled(window, 221) + dw,
                       Scaled(window, 161) + dh));
        QCOMPARE(button,
                 QRect(Scaled(window, 12), Scaled(window, 192) + dh, Scaled(window, 217) + dw,
                       Scaled(window, 25)));
        QVERIFY2(window.rect().contains(line->geometry()) && line->y() > button.bottom(), when);
        // Whole rows: the lowest one drawn ends at the cells' bottom edge.
        const QWidget *cells = Grid(*form)->viewport();
        QCOMPARE(cells->height() % RowPitch(*form), 0);
        QVERIFY2(cells->geometry().bottom() < Grid(*form)->height(), when);
        const QImage drawn = Grid(*form)->grab().toImage();
        const int below = Grid(*form)->height() - 3;
        QCOMPARE(drawn.pixelColor(10, below), QColor(0xC0, 0xC0, 0xC0));
    };
    check("at the start");
    window.resize(seed + QSize(Scaled(window, 150), Scaled(window, 213)));
    QTRY_COMPARE(window.size(), seed + QSize(Scaled(window, 150), Scaled(window, 213)));
    check("made larger");
    QCOMPARE(Grid(*form)->columnWidth(0), Scaled(window, 197) + Scaled(window, 150));
    window.resize(seed - QSize(50, 50));
    QTRY_COMPARE(window.size(), seed);
    check("made as small as it goes");
}

// The folder the list shows is named under the button, escaped as names are, and is the
// list's accessible description and its header's tool tip.
void TestUnit1::folderIsNamed()
{
    TempFolder parent;
    const std::string name = "site\nб\xE9";
    QVERIFY(::mkdir(name.c_str(), 0755) == 0);
    QVERIFY(::chdir(name.c_str()) == 0);
    WriteFile("a.cgi", "1\r\n");
    const auto form = ShowForm();
    QVERIFY(::chdir(parent.Path().c_str()) == 0);
    const QString path = QString::fromStdString(parent.Path().string()) + "/site\\nб\\xE9";
    const auto *line = form->findChild<QLabel *>("Label2");
    QVERIFY(line);
    QCOMPARE(line->toolTip(), "Каталог: " + path);
    // Whole to a screen reader's review of the window too.
    QCOMPARE(line->accessibleName(), "Каталог: " + path);
    QCOMPARE(Grid(*form)->accessibleDescription(), path);
    QCOMPARE(Grid(*form)->horizontalHeader()->toolTip(), path);
    // Cut in the middle to the line's width, its end kept.
    QVERIFY2(line->text().startsWith("Каталог: /") && line->text().endsWith("site\\nб\\xE9"),
             qPrintable(line->text()));
    QVERIFY(line->fontMetrics().horizontalAdvance(line->text()) <= line->width());
}

// Notes about the script just converted show under the button, and go when another row is
// made current or the button is pressed.
void TestUnit1::notesAfterDone()
{
    TempFolder folder;
    WriteFile("a.cgi", "1\r\n");
    WriteFile("b.cgi", "2\r\n");
    const auto form = ShowForm();
    const auto *notes = form->findChild<QLabel *>("Label1");
    QVERIFY(notes);
    QVERIFY(notes->isHidden());
    const QString note
        = "Первая строка называет интерпретатор Windows: «#!C:\\perl\\bin\\perl.exe».";

    QTest::mouseClick(Button(*form), Qt::LeftButton);
    form->ShowNotes({note});
    QVERIFY(notes->isVisible());
    QCOMPARE(notes->text(), note);
    QVERIFY(notes->wordWrap());
    QVERIFY(notes->y() > Button(*form)->geometry().bottom());
    QVERIFY(form->rect().contains(notes->geometry()));
    QVERIFY(notes->height() >= notes->heightForWidth(notes->width()));
    const auto *line = form->findChild<QWidget *>("Label2");
    QVERIFY(notes->geometry().bottom() < line->y());
    QVERIFY(Grid(*form)->geometry().bottom() < Button(*form)->y());
    SetCurrentRow(*form, 1);
    QVERIFY(notes->isHidden());
    QCOMPARE(Button(*form)->geometry().bottom() + 1, form->height() - Scaled(*form, 32));
    // Many notes make the window taller rather than the list smaller than it opened.
    form->ShowNotes({note, QString("Вторая заметка."), note, note, note});
    QCOMPARE(notes->text(), note + "\nВторая заметка.\n" + note + "\n" + note + "\n" + note);
    QVERIFY(notes->height() >= notes->heightForWidth(notes->width()));
    QVERIFY(Grid(*form)->height() >= Scaled(*form, 161));
    QVERIFY(form->rect().contains(line->geometry()));
    QTest::mouseClick(Button(*form), Qt::LeftButton);
    QVERIFY(notes->isHidden());
    QCOMPARE(Button(*form)->text(), QString("Убрать chr(13) из CGI"));
}

// Names that differ only near their end stay apart in the list: cut in the middle, and whole
// in a tool tip.
void TestUnit1::longNamesStayApart()
{
    TempFolder folder;
    const std::string stem = "customer_order_export_from_the_old_windows_server";
    // "a.cgi" sorts first and takes row 0, the highlighted one. The three long names are then all
    // drawn as ordinary rows, and a difference between their pictures comes from the text alone.
    // They share their first 49 characters, so a cut at the end would make them look alike.
    for (const std::string &name :
         {std::string("a.cgi"), stem + "_v1.cgi", stem + "_v1.cgi.bak.cgi", stem + "_v2.cgi"})
        WriteFile(name, "x\r\n");
    const auto form = ShowForm();
    QTableView &grid = *Grid(*form);
    const QImage cells = grid.viewport()->grab().toImage();
    const qreal ratio = cells.devicePixelRatio();
    QList<QImage> rows;
    for (int row = 1; row <= 3; ++row) {
        const QRect place = grid.visualRect(grid.model()->index(row, 0));
        rows.append(cells.copy(QRect(place.topLeft() * ratio, place.size() * ratio)));
    }
    // Three pairs are compared, since two equal pictures may be of rows that are not neighbours.
    QVERIFY2(rows[0] != rows[1] && rows[1] != rows[2] && rows[0] != rows[2],
             "two long names look the same in the list");
    QStringList tips;
    for (int row = 1; row <= 3; ++row)
        tips.append(grid.model()->index(row, 0).data(Qt::ToolTipRole).toString());
    // Sorted, so that the check is about the full names and not about their order in the list.
    tips.sort();
    QCOMPARE(tips,
             QStringList({"customer_order_export_from_the_old_windows_server_v1.cgi",
                          "customer_order_export_from_the_old_windows_server_v1.cgi.bak.cgi",
                          "customer_order_export_from_the_old_windows_server_v2.cgi"}));
}

// A report that names a long script shows all of it and the cause, wrapped inside the box.
void TestUnit1::longNameInAReportWraps()
{
    // 200 characters without a space: wrapping at words alone could not break the name, and it
    // would run out of the box.
    const std::string name = std::string(196, 'n') + ".cgi";
    const std::string text = "Cannot convert «" + name + "»: the file is read-only";
    QString labelText;
    QSize labelSize;
    int labelLaysOut = 0, textNeeds = 0, lines = 0, lineSpacing = 1;
    QRect boxPlace, labelPlace;
    QTimer poll;
    poll.setInterval(5);
    // Does the work of a BoxCloser, but measures the label while the box is still open: after the
    // click on OK its layout can no longer be read. The variables it fills outlive the call below,
    // which returns only once the box is closed.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        poll.stop();
        // The object name that Qt's own QMessageBox gives the label with its text. If no such
        // label is found, labelText stays empty and the first check after the call fails.
        if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
            labelText = label->text();
            labelSize = label->size();
            lines = InkLines(label->grab().toImage());
            lineSpacing = label->fontMetrics().lineSpacing();
            // Put into the box's coordinates, so that it can be compared with box->rect().
            labelPlace = QRect(label->mapTo(box, QPoint(0, 0)), label->size());
            labelLaysOut = label->heightForWidth(label->width());
            // The least height the text can have at this width: lines are filled to the edge and
            // broken anywhere. The 100,000 pixels are just a height that does not limit it.
            textNeeds = label->fontMetrics()
                            .boundingRect(QRect(0, 0, label->width(), 100'000),
                                          Qt::TextWrapAnywhere, labelText)
                            .height();
        }
        boxPlace = box->rect();
        box->button(QMessageBox::Ok)->click();
    });
    poll.start();
    RunHandler([&text] { throw std::runtime_error(text); });
    QCOMPARE(labelText, QString::fromStdString(text));
    // Tall enough for the whole text in the fewest lines of its width (broken anywhere), and
    // the label's own lines in it.
    QVERIFY2(textNeeds <= labelSize.height() && labelLaysOut <= labelSize.height(),
             qPrintable(QString("the text needs %1 px of height, lays out in %2, has %3 x %4")
                            .arg(textNeeds)
                            .arg(labelLaysOut)
                            .arg(labelSize.width())
                            .arg(labelSize.height())));
    QVERIFY2(boxPlace.contains(labelPlace), "the text reaches past the report's edge");
    // As drawn: as many lines of text as it needs.
    QVERIFY2(lines * lineSpacing >= textNeeds,
             qPrintable(QString("%1 lines drawn, %2 px needed").arg(lines).arg(textNeeds)));
}

// After End in a long list the top row is whole: the list scrolls by row.
void TestUnit1::endShowsWholeRows()
{
    TempFolder folder;
    for (int i = 0; i < 40; ++i)
        WriteFile(std::to_string(100 + i) + ".cgi", "x");
    const auto form = ShowForm();
    QTableView &grid = *Grid(*form);
    QTest::keyClick(&grid, Qt::Key_End);
    QCOMPARE(CurrentRow(*form), 39);
    QCOMPARE(grid.visualRect(grid.indexAt(QPoint(1, 0))).top(), 0);
    QVERIFY(grid.viewport()->rect().contains(grid.visualRect(grid.currentIndex())));
}

void TestUnit1::emptyFolderWarnsAndEnds()
{
    SKIP_WITHOUT_WINDOW_ACTIVATION();
    TempFolder folder;
    const auto form = ShowForm();
    // An empty folder is one row with an empty name, so there is still a current row for Enter to
    // act on.
    QCOMPARE(RowCount(*form), 1);
    QCOMPARE(NameAt(*form, 0), std::string());

    // Enter inside the application's event loop, as in the program: the loop must end by
    // itself, with 0. The guard ends a loop that would not.
    BoxCloser closer;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(10'000);
    // Fires once the loop below is running. The key press opens the warning and stays inside it
    // until the closer's timer, which is served meanwhile, presses OK.
    QTimer::singleShot(0, form.get(),
                       [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); });
    // A result of 99 means that the guard ended the loop after 10 seconds and not the window
    // itself.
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
    // The window is only closed: the object still belongs to form and can be asked.
    QVERIFY(!form->isVisible());
}

// Makes the QApplication that the widgets and StyleScope need before the first test, and returns
// the number of failures as the exit code.
QTEST_MAIN(TestUnit1)

#include "tst_unit1.moc"
