// TBitBtn over QPushButton, and the stock OK glyph.
#include "Buttons.h"
#include "Forms.h"
#include "QtBridge.h"

#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace forms {

namespace {

// Draws the OK glyph and keeps a button's own state in step with its Qt widget. SetKind goes
// through SetCaption and SetDefault, so the stored values and the widget change together. A click
// on the widget goes through the application's Dispatch to Click, which passes the modal result to
// the form and then calls OnClick.
QPixmap CheckMark(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The points below lie on a 16-unit grid: at size 24 the scale is 1.5, so (6, 12) lands on (9,
    // 18).
    painter.scale(size / 16.0, size / 16.0);
    QPainterPath path;
    path.moveTo(2.5, 8.5);
    path.lineTo(6.0, 12.0);
    path.lineTo(13.5, 3.5);
    painter.setPen(QPen(QColor(0x00, 0x80, 0x00), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
    return pixmap;
}

} // namespace

QIcon OkGlyph()
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48})
        icon.addPixmap(CheckMark(size));
    return icon;
}

TBitBtn::TBitBtn() : TControl(std::make_unique<QPushButton>(), clBtnFace)
{
    auto *button = static_cast<QPushButton *>(Widget());
    // In a dialog Qt lets an auto-default button become the default on focus; with this off,
    // SetDefault decides.
    button->setAutoDefault(false);
    // Qt does not let exceptions pass through its signals: the press is dispatched, and
    // whatever escapes it is reported right here.
    QObject::connect(button, &QPushButton::clicked, button,
                     [this] { Application->Dispatch(this, [this] { Click(); }); });
}

void TBitBtn::SetCaption(std::string caption)
{
    caption_ = std::move(caption);
    static_cast<QPushButton *>(Widget())->setText(ToQString(caption_));
}

void TBitBtn::SetKind(TBitBtnKind kind)
{
    kind_ = kind;
    auto *button = static_cast<QPushButton *>(Widget());
    if (kind == bkOK) {
        button->setIcon(OkGlyph());
        SetCaption("OK");
        SetDefault(true);
        modalResult_ = mrOk;
    } else {
        button->setIcon(QIcon());
    }
}

void TBitBtn::SetDefault(bool isDefault)
{
    default_ = isDefault;
    static_cast<QPushButton *>(Widget())->setDefault(isDefault);
}

void TBitBtn::Click()
{
    if (TForm *form = ParentForm())
        form->SetModalResult(modalResult_);
    if (OnClick)
        OnClick(this);
}

void TBitBtn::ApplyAppearance()
{
    // The base goes first: the palette read next then holds its changes, and ButtonText is added
    // to them.
    TControl::ApplyAppearance();
    QPalette palette = Widget()->palette();
    palette.setColor(QPalette::ButtonText, ToQColor(Font().Color()));
    Widget()->setPalette(palette);
}

} // namespace forms
