// The handlers of the main window: filling the script list, and the convert button.
#include "Unit1.h"

#include "ConvertScript.h"
#include "FindFile.h"

TForm1 *Form1 = nullptr;

void TForm1::FormCreate(forms::TObject * /*Sender*/)
{
    rt::TSearchRec sr;
    const bool found = rt::FindFirst("*.cgi", rt::faAnyFile, sr) == 0;
    StringGrid1->SetCells(0, 0, kFileNameHeader);
    StringGrid1->SetRowCount(2);
    StringGrid1->SetCells(0, 1, "");
    if (found) {
        int i = 1;
        bool more;
        do {
            // The cell is set before the row count takes its row in: the grid keeps it.
            StringGrid1->SetCells(0, i, sr.Name);
            more = rt::FindNext(sr) == 0;
            ++i;
            if (i > StringGrid1->RowCount())
                StringGrid1->SetRowCount(StringGrid1->RowCount() + 1);
        } while (more);
    }
    rt::FindClose(sr);
}

void TForm1::BitBtn1Click(forms::TObject * /*Sender*/)
{
    if (BitBtn1->Caption() == kDoneCaption) {
        BitBtn1->SetEnabled(false);
        BitBtn1->Font().SetColor(forms::clBlack);
        BitBtn1->SetCaption(kReadyCaption);
        BitBtn1->SetEnabled(true);
        return;
    }
    const std::string scriptName = StringGrid1->Cells(0, StringGrid1->Row());
    if (scriptName.empty()) {
        forms::Application->MessageBox(kNoScriptText, kNoScriptTitle,
                                       forms::MB_OK | forms::MB_ICONEXCLAMATION);
        forms::Halt(0);
    }
    conv::ConvertScript(scriptName);
    BitBtn1->SetEnabled(false);
    BitBtn1->Font().SetColor(forms::clRed);
    BitBtn1->SetCaption(kDoneCaption);
    BitBtn1->SetEnabled(true);
}
