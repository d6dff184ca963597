// Unit1: the main window, with the list of the folder's scripts and the convert button.
#pragma once

#include "Forms.h"

// The button's ready and done captions; its state is the caption and the font colour.
inline constexpr const char *kReadyCaption = "Убрать chr(13) из CGI";
inline constexpr const char *kDoneCaption = "ГОТОВО!";
inline constexpr const char *kFileNameHeader = "Имя файла";
inline constexpr const char *kNoScriptTitle = "Внимание!";
inline constexpr const char *kNoScriptText
    = "В каталоге, где установлена данная программа, нет ни одного cgi-файла для преобразования!";

class TForm1 : public forms::TForm {
public:
    forms::TStringGrid *StringGrid1 = nullptr;
    forms::TBitBtn *BitBtn1 = nullptr;

    // Lists the current folder's "*.cgi" entries under the header row, in the search's order.
    void FormCreate(forms::TObject *Sender);
    // In the done state returns the button to ready; otherwise converts the script of the
    // current row, or ends the program with a warning when there is none.
    void BitBtn1Click(forms::TObject *Sender);

    // The form's description: geometry, captions, colours, fonts, tab order, handlers.
    static const forms::TFormDescription<TForm1> &Description();
};

extern TForm1 *Form1;
