// Form descriptions: what the old form designer kept in the form file, as one table per form
// class. The layer applies a description when it loads the form (LoadForm).
#pragma once

#include "Buttons.h"
#include "Graphics.h"
#include "Grids.h"

#include <memory>
#include <variant>
#include <vector>

namespace forms {

class TForm;
class TObject;

// Where a form is placed when first shown.
enum TPosition { poDesigned, poDesktopCenter, poScreenCenter };

struct TFontDescription {
    const char *Name = "MS Sans Serif";
    int Height = -11;
    TColor Color = clWindowText;
    TFontStyles Style = 0;
};

template <class F>
using THandler = void (F::*)(TObject *Sender);

template <class F>
struct TStringGridDescription {
    TStringGrid *F::*Field = nullptr;
    const char *Name = "";
    int Left = 0, Top = 0, Width = 320, Height = 120;
    TColor Color = clWindow;
    int ColCount = 5;
    int FixedCols = 1;
    int RowCount = 5;
    int FixedRows = 1;
    std::vector<int> ColWidths = {};
    int TabOrder = 0;
};

template <class F>
struct TBitBtnDescription {
    TBitBtn *F::*Field = nullptr;
    const char *Name = "";
    int Left = 0, Top = 0, Width = 75, Height = 25;
    const char *Caption = "";
    TFontDescription Font = {};
    bool ParentFont = true;
    int TabOrder = 0;
    TBitBtnKind Kind = bkCustom;
    THandler<F> OnClick = nullptr;
};

template <class F>
using TComponentDescription = std::variant<TStringGridDescription<F>, TBitBtnDescription<F>>;

template <class F>
struct TFormDescription {
    const char *Name = "";
    int Left = 0, Top = 0, Width = 320, Height = 240; // the old platform's outer size
    const char *Caption = "";
    TColor Color = clBtnFace;
    TFontDescription Font = {};
    TPosition Position = {};
    int PixelsPerInch = 96;
    int TextHeight = 13;
    THandler<F> OnCreate = nullptr;
    std::vector<TComponentDescription<F>> Components = {};
};

namespace detail {

inline void ApplyFont(TFont &font, const TFontDescription &d)
{
    TFont f;
    f.SetName(d.Name);
    f.SetHeight(d.Height);
    f.SetColor(d.Color);
    f.SetStyle(d.Style);
    font.Assign(f);
}

template <class F, class H>
TNotifyEvent Bind(F &form, H handler)
{
    if (!handler)
        return {};
    return [&form, handler](TObject *sender) { (form.*handler)(sender); };
}

// What every control's description does first: make the control, bind it to its field on the
// form, name it and place it at its scaled bounds.
template <class C, class F, class D>
C &PlaceControl(F &form, const D &d)
{
    C &control = form.InsertControl(std::make_unique<C>());
    form.*d.Field = &control;
    control.SetName(d.Name);
    control.SetBounds(form.Scaled(d.Left), form.Scaled(d.Top), form.Scaled(d.Width),
                      form.Scaled(d.Height));
    return control;
}

template <class F>
void Place(F &form, const TStringGridDescription<F> &d)
{
    TStringGrid &grid = PlaceControl<TStringGrid>(form, d);
    grid.SetColor(d.Color);
    grid.SetColCount(d.ColCount);
    grid.SetFixedCols(d.FixedCols);
    grid.SetRowCount(d.RowCount);
    grid.SetFixedRows(d.FixedRows);
    grid.SetDefaultColWidth(form.Scaled(grid.DefaultColWidth()));
    grid.SetDefaultRowHeight(form.Scaled(grid.DefaultRowHeight()));
    for (int col = 0; col < static_cast<int>(d.ColWidths.size()); ++col)
        grid.SetColWidths(col, form.Scaled(d.ColWidths[col]));
    grid.SetTabOrder(d.TabOrder);
}

template <class F>
void Place(F &form, const TBitBtnDescription<F> &d)
{
    TBitBtn &button = PlaceControl<TBitBtn>(form, d);
    // The kind first: its stock caption gives way to the description's.
    button.SetKind(d.Kind);
    if (*d.Caption != '\0')
        button.SetCaption(d.Caption);
    button.SetParentFont(d.ParentFont);
    if (!d.ParentFont)
        ApplyFont(button.Font(), d.Font);
    button.SetTabOrder(d.TabOrder);
    button.OnClick = Bind(form, d.OnClick);
}

template <class F>
void Apply(F &form, const TFormDescription<F> &d)
{
    form.SetName(d.Name);
    form.SetPixelsPerInch(d.PixelsPerInch);
    form.SetTextHeight(d.TextHeight);
    form.SetBounds(form.Scaled(d.Left), form.Scaled(d.Top), form.Scaled(d.Width),
                   form.Scaled(d.Height));
    form.SetCaption(d.Caption);
    form.SetColor(d.Color);
    ApplyFont(form.Font(), d.Font);
    form.SetPosition(d.Position);
    for (const auto &component : d.Components)
        std::visit([&form](const auto &c) { Place(form, c); }, component);
    form.UpdateTabOrder();
    form.OnCreate = Bind(form, d.OnCreate);
}

} // namespace detail
} // namespace forms
