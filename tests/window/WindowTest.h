// What the window's tests share: a private current folder, the shown form, and a watch on message
// boxes.
#pragma once

#include "../TestFolder.h"
#include "Unit1.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace window_test {

using testsupport::Exists;
using testsupport::ModeOf;
using testsupport::ReadFile;
using testsupport::WriteFile;

// A fresh folder that is the current directory for the life of the object.
class ScriptFolder {
public:
    ScriptFolder() : old_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
    ~ScriptFolder()
    {
        QDir::setCurrent(old_);
        // By bytes: QDir cannot remove a name that is not valid UTF-8.
        std::error_code ignored;
        for (const auto &entry :
             std::filesystem::directory_iterator(dir_.path().toStdString(), ignored))
            std::filesystem::remove_all(entry.path(), ignored);
    }
    ScriptFolder(const ScriptFolder &) = delete;
    ScriptFolder &operator=(const ScriptFolder &) = delete;
    bool IsValid() const { return dir_.isValid(); }

private:
    QTemporaryDir dir_;
    QString old_;
};

// What a message box showed before it was closed.
struct Report {
    bool shown = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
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
        report_.buttons = box->standardButtons();
        report_.ownedByApplication = box->parentWidget() == nullptr;
        box->button(QMessageBox::Ok)->click();
    }

    QTimer timer_;
    Report report_;
};

inline QString Q(const char *utf8) { return QString::fromUtf8(utf8); }

// The main window loaded from the current folder and shown, as the user first sees it.
inline std::unique_ptr<TForm1> ShowForm()
{
    auto form = forms::LoadForm<TForm1>();
    form->Show();
    if (!QTest::qWaitForWindowActive(form->Widget()))
        qWarning("the window did not become active");
    return form;
}

} // namespace window_test
