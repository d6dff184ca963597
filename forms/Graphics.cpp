// Colours and fonts: the description's values, the desktop's palette and fonts.
#include "Graphics.h"
#include "QtBridge.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>

#include <cmath>

namespace forms {

void TFont::SetName(std::string name)
{
    name_ = std::move(name);
    Changed();
}

void TFont::SetHeight(int height)
{
    height_ = height;
    Changed();
}

void TFont::SetColor(TColor color)
{
    color_ = color;
    Changed();
}

void TFont::SetStyle(TFontStyles style)
{
    style_ = style;
    Changed();
}

void TFont::Assign(const TFont &other)
{
    name_ = other.name_;
    height_ = other.height_;
    color_ = other.color_;
    style_ = other.style_;
    Changed();
}

void TFont::Changed()
{
    if (OnChange)
        OnChange();
}

QColor ToQColor(TColor color)
{
    if ((color & 0xFF000000u) == 0)
        return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
    const QPalette palette = QApplication::palette();
    switch (color) {
    case clWindowText:
        return palette.color(QPalette::WindowText);
    case clWindow:
        return palette.color(QPalette::Base);
    case clHighlight:
        return palette.color(QPalette::Highlight);
    case clHighlightText:
        return palette.color(QPalette::HighlightedText);
    case clBtnText:
        return palette.color(QPalette::ButtonText);
    case clBtnFace:
    default:
        return palette.color(QPalette::Button);
    }
}

QFont ToQFont(const TFont &font, int pixelsPerInch)
{
    // The old platform's dialog fonts exist only there; their place is the desktop's own.
    const bool oldDialogFont = font.Name() == "MS Sans Serif" || font.Name() == "MS Shell Dlg"
        || font.Name() == "MS Shell Dlg 2";
    QFont qfont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const QString family = ToQString(font.Name());
    if (!oldDialogFont && QFontDatabase::hasFamily(family))
        qfont.setFamily(family);
    else
        qfont.setStyleHint(QFont::SansSerif);
    // A negative height is the character height without leading; a positive one the cell
    // height, of which about an eighth is leading.
    const double pixels = font.Height() < 0 ? -font.Height() : font.Height() * 7.0 / 8.0;
    qfont.setPointSize(std::max(1, int(std::lround(pixels * 72.0 / pixelsPerInch))));
    qfont.setBold((font.Style() & fsBold) != 0);
    qfont.setItalic((font.Style() & fsItalic) != 0);
    qfont.setUnderline((font.Style() & fsUnderline) != 0);
    qfont.setStrikeOut((font.Style() & fsStrikeOut) != 0);
    return qfont;
}

} // namespace forms
