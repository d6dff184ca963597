// Unit1: the main window, with the list of the folder's scripts and the convert button.
#pragma once

#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace Ui {
class TForm1;
} // namespace Ui
class ScriptList;

// The program's name: the title of a failure's report and the name of its desktop entry.
inline const QString kProgramName = QStringLiteral("cgi-lf");

// The window's controls are Unit1.ui's: Form1 (this), the list StringGrid1 and the button
// BitBtn1, found by those names.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    // Builds the window from Unit1.ui, scaled to the screen and centred on it, and fills the
    // list (FormCreate) from the current folder.
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // Lists the current folder's "*.cgi" entries under the header, in name order, and makes
    // the first one current. A folder without any gets one empty row.
    void FormCreate();
    // In the done state returns the button to ready; otherwise converts the script of the
    // current row, or warns and ends the program when the row holds none. The conversion runs
    // on a thread of its own, and the window goes on meanwhile, its button disabled; the call
    // returns when it ends.
    void BitBtn1Click();

protected:
    // During a conversion: cancels it, and closes once it has ended.
    void closeEvent(QCloseEvent *event) override;
    // Enter that no control took (the list passes it on) presses the default button.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void SetButtonState(const QColor &textColor, const QString &caption);
    void ScaleToScreen();
    // Converts name off the window's thread, showing the progress of long work with a cancel;
    // rethrows what the conversion raised.
    void ConvertAside(const std::string &name);

    std::unique_ptr<Ui::TForm1> ui;
    ScriptList *scripts_;
    bool working_ = false;
    bool closeAfterWork_ = false;
    std::atomic<bool> cancel_{false};
};

// Runs one of the window's handlers: whatever escapes it is shown in a message box with the
// stop icon under the program's name, and the program goes on.
void RunHandler(const std::function<void()> &handler);
