// What the window's tests share: the shown window, a watch on message boxes, the list's rows.
#pragma once

#include "Unit1.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <private/qguiapplication_p.h>
#include <qpa/qplatformintegration.h>

#include <memory>
#include <string>

// Skips a test that needs the keyboard focus where no window can become active (a headless
// Wayland compositor, which has no seat), as Qt's own tests do.
#define SKIP_WITHOUT_WINDOW_ACTIVATION()                                                           \
    do {                                                                                           \
        if (!QGuiApplicationPrivate::platformIntegration()->hasCapability(                         \
                QPlatformIntegration::WindowActivation))                                           \
            QSKIP("this platform cannot activate a window: nothing gets the keyboard focus");      \
    } while (false)

namespace window_test {

// What a message box showed before it was closed.
struct Report {
    bool shown = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    Qt::TextFormat textFormat = Qt::AutoText;
    QMessageBox::StandardButtons buttons;
    bool ownedByApplication = false;
};

// Watches for the next modal message box, records it and presses its OK button. Message boxes
// are modal: the click that opens one returns only once it is closed.
class BoxCloser {
public:
    BoxCloser()
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }
    BoxCloser(const BoxCloser &) = delete;
    BoxCloser &operator=(const BoxCloser &) = delete;
    const Report &Seen() const { return report_; }

private:
    void Poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        timer_.stop();
        report_.shown = true;
        report_.icon = box->icon();
        report_.title = box->windowTitle();
        report_.text = box->text();
        report_.textFormat = box->textFormat();
        report_.buttons = box->standardButtons();
        report_.ownedByApplication = box->parentWidget() == nullptr;
        box->button(QMessageBox::Ok)->click();
    }

    QTimer timer_;
    Report report_;
};

// The main window made in the current folder and shown, as the user first sees it.
inline std::unique_ptr<TForm1> ShowForm()
{
    auto form = std::make_unique<TForm1>();
    form->show();
    if (!QTest::qWaitForWindowActive(form.get()))
        qWarning("the window did not become active");
    return form;
}

// The window's controls, by their names in Unit1.ui.
inline QTableView *Grid(const TForm1 &form)
{
    auto *grid = form.findChild<QTableView *>(QStringLiteral("StringGrid1"));
    Q_ASSERT(grid);
    return grid;
}
inline QPushButton *Button(const TForm1 &form)
{
    auto *button = form.findChild<QPushButton *>(QStringLiteral("BitBtn1"));
    Q_ASSERT(button);
    return button;
}

inline int RowCount(const TForm1 &form) { return Grid(form)->model()->rowCount(); }
inline int CurrentRow(const TForm1 &form) { return Grid(form)->currentIndex().row(); }
inline void SetCurrentRow(const TForm1 &form, int row)
{
    Grid(form)->setCurrentIndex(Grid(form)->model()->index(row, 0));
}
// The text a row shows.
inline QString ShownAt(const TForm1 &form, int row)
{
    return Grid(form)->model()->index(row, 0).data().toString();
}
// The name a row of the list holds, as bytes: what the button converts.
inline std::string NameAt(const TForm1 &form, int row)
{
    return Grid(form)->model()->index(row, 0).data(Qt::UserRole).toByteArray().toStdString();
}
// The list's row that holds name, or -1.
inline int RowOf(const TForm1 &form, const std::string &name)
{
    for (int row = 0; row < RowCount(form); ++row)
        if (NameAt(form, row) == name)
            return row;
    return -1;
}

} // namespace window_test
