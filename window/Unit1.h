// Unit1: the main window, with the list of the folder's scripts and the convert button.
#pragma once

#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimer>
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

// The window's controls are Unit1.ui's: Form1 (this), the list StringGrid1, the button BitBtn1,
// the notes Label1 and the folder's line Label2, found by those names.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    // Builds the window from Unit1.ui, scaled to the screen and centred on it, fills the list
    // (FormCreate) from the current folder, and has the list follow the folder.
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // Lists the current folder's "*.cgi" entries under the header, in name order, and makes
    // the first one current. A folder without any gets one empty row.
    void FormCreate();
    // In the done state returns the button to ready; otherwise converts the script of the
    // current row, or warns and ends the program when the row holds none. The conversion runs
    // on a thread of its own while the window goes on, its button disabled.
    void BitBtn1Click();
    // Shows notes about the script just converted under the button, read with the button's
    // next caption, until another row is made current or the button is pressed again.
    void ShowNotes(const QStringList &notes);
    // Reads the folder again: new scripts come in their sorted place, gone ones go, and the
    // current row stays on its name while it is there (else on the nearest row). F5 does it,
    // and so does a change of the folder. Returns whether the list changed.
    bool ReadFolder();

protected:
    // During a conversion: cancels it, and closes once it has ended.
    void closeEvent(QCloseEvent *event) override;
    // Enter that no control took (the list passes it on) presses the default button; F5
    // reads the folder again. Neither while the button is disabled.
    void keyPressEvent(QKeyEvent *event) override;
    // The list takes what the window grows by.
    void resizeEvent(QResizeEvent *event) override;

private:
    void SetButtonState(const QColor &textColor, const QString &caption);
    int Scaled(int length) const;
    int NotesHeight(int width) const;
    // Places the controls for the window's size, and fits the folder's line to its width.
    void Arrange();
    void WatchFolder();
    void TellList();
    // Converts name off the window's thread, showing the progress of long work with a cancel;
    // rethrows what the conversion raised.
    void ConvertAside(const std::string &name);

    std::unique_ptr<Ui::TForm1> ui;
    ScriptList *scripts_;
    QString folder_;
    QRect form96_;
    QRect grid96_;
    QRect button96_;
    int column96_ = 0;
    QTimer reread_;
    QTimer tell_;
    bool closeAfterWork_ = false;
    std::atomic<bool> cancel_{false};
};

// Runs one of the window's handlers: whatever escapes it is shown in a message box with the
// stop icon under the program's name, and the program goes on.
void RunHandler(const std::function<void()> &handler);
