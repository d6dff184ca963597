// What assistive technology is told of the window, through Qt's accessibility interfaces: the
// window a frame with an announcer that speaks the button's new caption, the notes after it
// and the list's changes, the button pressed by its action, the list named after its header
// its hidden row headers nameless, the current cell focused. Runs offscreen;
// tst_orca.py hears the same through Orca. The window's own tests (tests/window) leave these
// interfaces to this one.
#include "Unit1.h"

#include "Files.h"
#include "TempFolder.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <cstdio>
#include <memory>

using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::WriteFile;

namespace {

// Makes the form and gives it to the caller, who must keep it for the whole test: the
// accessibility interfaces and child widgets taken from it go with it. The scripts are written
// before this call, as the tests expect the list to hold them with no further step. A window that
// does not become active only warns here, so a test that needs the focus has to check for it.
std::unique_ptr<TForm1> ShowForm()
{
    auto form = std::make_unique<TForm1>();
    form->show();
    if (!QTest::qWaitForWindowActive(form.get()))
        qWarning("the window did not become active");
    return form;
}

// Both lookups go by object name and type and give null when nothing matches. The tests use the
// result unchecked, so renaming either widget in the form means changing the name here too.
QTableView *Grid(const TForm1 &form) { return form.findChild<QTableView *>("StringGrid1"); }
QPushButton *Button(const TForm1 &form) { return form.findChild<QPushButton *>("BitBtn1"); }

// The window's child of that role, if it has one.
QAccessibleInterface *ChildOfRole(QAccessibleInterface *parent, QAccessible::Role role)
{
    // Goes by index and takes the first match. A null child is skipped before its role is asked
    // for.
    for (int i = 0; i < parent->childCount(); ++i)
        if (QAccessibleInterface *child = parent->child(i); child && child->role() == role)
            return child;
    return nullptr;
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

private slots:
    void windowIsAFrameNamedByItsTitle();
    void buttonsNewCaptionIsAnnounced();
    void notesAreReadAfterDone();
    void folderChangeIsAnnounced();
    void listHasNoRowHeaders();
    void currentCellIsFocused();
};

void TestAccessibility::windowIsAFrameNamedByItsTitle()
{
    // Declared before the form, so that it is destroyed after it: the form never outlives its
    // folder.
    TempFolder folder;
    WriteFile("a.cgi", "1\r\n");
    const auto form = ShowForm();
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(form.get());
    QVERIFY(window);
    QCOMPARE(window->role(), QAccessible::Window);
    QCOMPARE(window->text(QAccessible::Name), QString("Убрать chr(13) из CGI"));
    // Every child knows its place.
    for (int i = 0; i < window->childCount(); ++i) {
        QAccessibleInterface *child = window->child(i);
        QVERIFY2(child, qPrintable(QString("child %1").arg(i)));
        QCOMPARE(window->indexOfChild(child), i);
        QCOMPARE(child->parent(), window);
    }
}

void TestAccessibility::buttonsNewCaptionIsAnnounced()
{
    TempFolder folder;
    WriteFile("a.cgi", "1\r\n");
    const auto form = ShowForm();
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(form.get());
    QAccessibleInterface *announcer = ChildOfRole(window, QAccessible::Notification);
    QVERIFY(announcer);
    QVERIFY(announcer->state().invisible);
    QCOMPARE(announcer->text(QAccessible::Name), QString());

    // Pressed as a screen reader presses it.
    QAccessibleInterface *button = QAccessible::queryAccessibleInterface(Button(*form));
    QCOMPARE(button->role(), QAccessible::PushButton);
    QCOMPARE(button->text(QAccessible::Name), QString("Убрать chr(13) из CGI"));
    QAccessibleActionInterface *actions = button->actionInterface();
    QVERIFY(actions);
    actions->doAction(QAccessibleActionInterface::pressAction());
    QTRY_COMPARE(ReadFile("a.cgi"), std::string("1\n"));
    QCOMPARE(button->text(QAccessible::Name), QString("ГОТОВО!"));
    QCOMPARE(announcer->text(QAccessible::Name), QString("ГОТОВО!"));
    QVERIFY(!announcer->state().invisible);

    Button(*form)->click();
    QCOMPARE(announcer->text(QAccessible::Name), QString("Убрать chr(13) из CGI"));
    QVERIFY(!announcer->state().invisible);
}

void TestAccessibility::notesAreReadAfterDone()
{
    TempFolder folder;
    // Saved on Windows for Windows: its interpreter line and a mode without any execute bit.
    WriteFile("a.cgi", "#!C:\\Perl\\bin\\perl.exe\r\nprint 1;\r\n", 0644);
    const auto form = ShowForm();
    QAccessibleInterface *announcer
        = ChildOfRole(QAccessible::queryAccessibleInterface(form.get()), QAccessible::Notification);
    QVERIFY(announcer);
    Button(*form)->click();
    QCOMPARE(ReadFile("a.cgi"), std::string("#!C:\\Perl\\bin\\perl.exe\nprint 1;\n"));
    const QString notes
        = "«a.cgi»: строка #! указывает на «C:\\Perl\\bin\\perl.exe» — на этом сервере такой "
          "программы нет; укажите путь вроде /usr/bin/perl.\n"
          "У файла «a.cgi» нет права на выполнение: веб-сервер его не запустит (chmod +x).";
    const auto *label = form->findChild<QLabel *>("Label1");
    QVERIFY(label && label->isVisible());
    QCOMPARE(label->text(), notes);
    QCOMPARE(
        announcer->text(QAccessible::Name),
        QString("ГОТОВО! «a.cgi»: строка #! указывает на «C:\\Perl\\bin\\perl.exe» — на этом "
                "сервере такой программы нет; укажите путь вроде /usr/bin/perl. У файла «a.cgi» "
                "нет права на выполнение: веб-сервер его не запустит (chmod +x)."));
    QVERIFY(!announcer->state().invisible);
    // A script that runs as it is gets no note.
    WriteFile("a.cgi", "#!/usr/bin/perl\r\n", 0755);
    Button(*form)->click();
    Button(*form)->click();
    QCOMPARE(Button(*form)->text(), QString("ГОТОВО!"));
    QVERIFY(label->isHidden());
    QCOMPARE(announcer->text(QAccessible::Name), QString("ГОТОВО!"));
}

// Once a change of the folder is in the list, and at F5, the list's size and its current row
// are said.
void TestAccessibility::folderChangeIsAnnounced()
{
    TempFolder folder;
    WriteFile("b.cgi", "1\r\n");
    const auto form = ShowForm();
    QAccessibleInterface *announcer
        = ChildOfRole(QAccessible::queryAccessibleInterface(form.get()), QAccessible::Notification);
    QVERIFY(announcer);
    WriteFile("a.cgi", "1\r\n");
    WriteFile("c.cgi", "1\r\n");
    QTRY_COMPARE(announcer->text(QAccessible::Name),
                 QString("Список обновлён. Сценариев: 3. Выбран: b.cgi."));
    QVERIFY(!announcer->state().invisible);
    QTest::keyClick(Grid(*form), Qt::Key_Home);
    QTest::keyClick(Grid(*form), Qt::Key_F5);
    QCOMPARE(announcer->text(QAccessible::Name),
             QString("Список обновлён. Сценариев: 3. Выбран: a.cgi."));
    for (const char *name : {"a.cgi", "b.cgi", "c.cgi"})
        QVERIFY(std::remove(name) == 0);
    QTRY_COMPARE(announcer->text(QAccessible::Name), QString("Список обновлён. Сценариев: 0."));
}

void TestAccessibility::listHasNoRowHeaders()
{
    TempFolder folder;
    WriteFile("a.cgi", "1\r\n");
    WriteFile("b.cgi", "2\r\n");
    WriteFile("c.cgi", "3\r\n");
    const auto form = ShowForm();
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(Grid(*form));
    QVERIFY(list);
    QCOMPARE(list->role(), QAccessible::Table);
    QCOMPARE(list->text(QAccessible::Name), QString("Имя файла"));

    // What a screen reader can read: the column's header, then the three cells. The hidden row
    // headers that Qt counts among the children have nothing to say.
    QStringList read;
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface *child = list->child(i);
        QVERIFY2(child, qPrintable(QString("child %1").arg(i)));
        QCOMPARE(list->indexOfChild(child), i);
        QCOMPARE(child->parent(), list);
        const QString name = child->text(QAccessible::Name);
        if (child->role() == QAccessible::RowHeader) {
            QVERIFY2(name.isEmpty(), qPrintable(name));
            QVERIFY(child->state().invisible);
        } else if (!name.isEmpty()) {
            read << QString("%1 %2").arg(child->role() == QAccessible::Cell ? "cell" : "header",
                                         name);
        }
    }
    QCOMPARE(read, QStringList({"header Имя файла", "cell a.cgi", "cell b.cgi", "cell c.cgi"}));

    QAccessibleTableInterface *table = list->tableInterface();
    QVERIFY(table);
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(table->columnCount(), 1);
    QAccessibleInterface *b = table->cellAt(1, 0);
    QVERIFY(b);
    QCOMPARE(b->text(QAccessible::Name), QString("b.cgi"));
    QAccessibleTableCellInterface *cell = b->tableCellInterface();
    QVERIFY(cell);
    QCOMPARE(cell->rowIndex(), 1);
    QCOMPARE(cell->columnIndex(), 0);
    // Made for the caller: the cache takes them, and frees them.
    const auto names = [](const QList<QAccessibleInterface *> &headers) {
        QStringList names;
        for (QAccessibleInterface *header : headers) {
            const QAccessible::Id id = QAccessible::registerAccessibleInterface(header);
            if (const QString name = header->text(QAccessible::Name); !name.isEmpty())
                names << name;
            QAccessible::deleteAccessibleInterface(id);
        }
        return names;
    };
    QCOMPARE(names(cell->rowHeaderCells()), QStringList());
    QCOMPARE(names(cell->columnHeaderCells()), QStringList({"Имя файла"}));
}

void TestAccessibility::currentCellIsFocused()
{
    TempFolder folder;
    WriteFile("a.cgi", "1\r\n");
    WriteFile("b.cgi", "2\r\n");
    const auto form = ShowForm();
    QTableView *grid = Grid(*form);
    QVERIFY(grid->hasFocus());
    grid->setCurrentIndex(grid->model()->index(1, 0));
    QAccessibleTableInterface *table
        = QAccessible::queryAccessibleInterface(grid)->tableInterface();
    QAccessibleInterface *a = table->cellAt(0, 0);
    QAccessibleInterface *b = table->cellAt(1, 0);
    QCOMPARE(QAccessible::queryAccessibleInterface(grid)->focusChild(), b);
    QVERIFY(b->state().focused);
    QVERIFY(b->state().selected);
    QVERIFY(!a->state().focused);
    QVERIFY(!a->state().selected);
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
