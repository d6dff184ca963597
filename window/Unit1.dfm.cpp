// The description of Form1, as the form designer would have kept it. Sizes are at 96 dpi;
// Width and Height of the form are its outer size on the old platform.
#include "Unit1.h"

using namespace forms;

// Gives the form's layout, captions and fonts as one constant table. The controls and handlers are
// named by pointers to members, so building it needs no TForm1 object, and using those pointers
// does.
const TFormDescription<TForm1> &TForm1::Description()
{
    // Built on the first call and kept until the program ends; later calls return the same object.
    // Designated initializers must follow the order in which the members are declared. The list
    // ends at 8 + 161 = 169, which leaves 23 above the button at 192; its column takes 196 of the
    // 221 width.
    static const TFormDescription<TForm1> form1{
        .Name = "Form1",
        .Left = 222,
        .Top = 145,
        .Width = 262,
        .Height = 276,
        .Caption = kReadyCaption,
        .Color = clBtnFace,
        .Font = {.Name = "MS Sans Serif", .Height = -11, .Color = clWindowText, .Style = 0},
        .Position = poDesktopCenter,
        .PixelsPerInch = 96,
        .TextHeight = 13,
        .OnCreate = &TForm1::FormCreate,
        .Components = {
            TStringGridDescription<TForm1>{
                .Field = &TForm1::StringGrid1,
                .Name = "StringGrid1",
                .Left = 12,
                .Top = 8,
                .Width = 221,
                .Height = 161,
                .Color = clSilver,
                .ColCount = 1,
                .FixedCols = 0,
                .RowCount = 2,
                .ColWidths = {196},
                .TabOrder = 0,
            },
            TBitBtnDescription<TForm1>{
                .Field = &TForm1::BitBtn1,
                .Name = "BitBtn1",
                .Left = 12,
                .Top = 192,
                .Width = 217,
                .Height = 25,
                .Caption = kReadyCaption,
                .Font = {.Name = "MS Sans Serif", .Height = -11, .Color = clBlack, .Style = 0},
                .ParentFont = false,
                .TabOrder = 1,
                .Kind = bkOK,
                .OnClick = &TForm1::BitBtn1Click,
            },
        },
    };
    return form1;
}
