// Unit1: the main window, with the list of the folder's scripts and the convert button.
#pragma once

#include "ui_Unit1.h"

#include <QString>
#include <QWidget>

#include <functional>

// The button's captions. The button's state is its caption and its text colour.
inline const QString kReadyCaption = QStringLiteral("Убрать chr(13) из CGI");
inline const QString kDoneCaption = QStringLiteral("ГОТОВО!");
inline const QString kFileNameHeader = QStringLiteral("Имя файла");
inline const QString kNoScriptTitle = QStringLiteral("Внимание!");
inline const QString kNoScriptText = QStringLiteral(
    "В каталоге, где установлена данная программа, нет ни одного cgi-файла для преобразования!");
// The program's name: the title of a failure's report and the name of its desktop entry.
inline const QString kProgramName = QStringLiteral("cgi-lf");

class TForm1 : public QWidget, public Ui::TForm1 {
    Q_OBJECT

public:
    // Builds the window from Unit1.ui, scaled to the screen and centred on it, and fills the
    // list (FormCreate) from the current folder.
    explicit TForm1(QWidget *parent = nullptr);

    // Lists the current folder's "*.cgi" entries under the header, in name order, and makes
    // the first one current. A folder without any gets one empty row.
    void FormCreate();
    // In the done state returns the button to ready; otherwise converts the script of the
    // current row, or warns and ends the program when the row holds none.
    void BitBtn1Click();

protected:
    // Enter that no control took (the list passes it on) presses the default button.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void SetButtonState(const QColor &textColor, const QString &caption);
    void ScaleToScreen();
};

// Runs one of the window's handlers: whatever escapes it is shown in a message box with the
// stop icon under the program's name, and the program goes on.
void RunHandler(const std::function<void()> &handler);
