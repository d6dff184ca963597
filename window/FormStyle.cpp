// FormStyle: the list's grid, its header and its current row, and the focus marks. A style
// sheet could say much of the same, but parsing and polishing it costs the window's start-up.
#include "FormStyle.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QStyleOption>

#include <algorithm>
#include <cmath>

namespace {

const QColor kLines(0x80, 0x80, 0x80);
const QColor kGround(0xC0, 0xC0, 0xC0);

// The relative luminance of a colour, by WCAG 2's formula.
double Luminance(const QColor &color)
{
    const auto channel
        = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF())
        + 0.0722 * channel(color.blueF());
}

double Contrast(const QColor &a, const QColor &b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The current row's fill: the theme's highlight, darkened until it stands out from the other
// rows' silver by 3:1. Light highlights (Fusion's #308cc6, a high-contrast cyan) hardly do.
QColor CurrentRowFill(const QPalette &palette)
{
    QColor fill = palette.color(QPalette::Active, QPalette::Highlight);
    while (Contrast(fill, kGround) < 3)
        fill = fill.darker(105);
    return fill;
}

// The current row's text: black or white, whichever stands out more (one reaches 4.5:1).
QColor HighlightedText(const QPalette &palette)
{
    const QColor fill = CurrentRowFill(palette);
    return Contrast(Qt::black, fill) >= Contrast(Qt::white, fill) ? QColor(Qt::black)
                                                                  : QColor(Qt::white);
}

} // namespace

FormStyle::FormStyle() : QProxyStyle(QApplication::style()->name()) {}

int FormStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                         QStyleHintReturn *returnData) const
{
    if (hint == SH_Table_GridLineColor)
        return int(kLines.rgba());
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void FormStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
                              QPainter *painter, const QWidget *widget) const
{
    if (element == PE_FrameFocusRect && qobject_cast<const QAbstractItemView *>(widget)) {
        // In the current row's text colour, which stands out on the highlight; a style's frame
        // in a shade of the highlight would hardly show on it.
        painter->save();
        painter->setPen(HighlightedText(option->palette));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(option->rect.adjusted(1, 1, -2, -2));
        painter->restore();
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void FormStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                            const QWidget *widget) const
{
    switch (element) {
    case CE_HeaderSection: {
        // The white edges over the gray ones where they meet.
        const QRect r = option->rect;
        painter->fillRect(r, option->palette.button());
        painter->fillRect(r.right(), r.y(), 1, r.height(), kLines);
        painter->fillRect(r.x(), r.bottom(), r.width(), 1, kLines);
        painter->fillRect(r.x(), r.y(), r.width(), 1, Qt::white);
        painter->fillRect(r.x(), r.y(), 1, r.height(), Qt::white);
        return;
    }
    case CE_HeaderEmptyArea:
        painter->fillRect(option->rect, kGround);
        return;
    case CE_ItemViewItem:
        if (const auto *item = qstyleoption_cast<const QStyleOptionViewItem *>(option)) {
            QStyleOptionViewItem active(*item);
            active.palette.setColor(QPalette::Highlight, CurrentRowFill(item->palette));
            active.palette.setColor(QPalette::HighlightedText, HighlightedText(item->palette));
            QProxyStyle::drawControl(element, &active, painter, widget);
            return;
        }
        break;
    case CE_PushButton:
        // The button's focus mark, the same in every style: Fusion outlines the default button
        // whether it has the focus or not, and marks the focus only where the keyboard gave it.
        if (const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
            button && (button->state & State_HasFocus)) {
            QStyleOptionButton plain(*button);
            plain.state &= ~State_HasFocus;
            QProxyStyle::drawControl(element, &plain, painter, widget);
            painter->save();
            QPen dots(button->palette.color(QPalette::ButtonText), 1, Qt::DotLine);
            painter->setPen(dots);
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(button->rect.adjusted(3, 3, -4, -4));
            painter->restore();
            return;
        }
        break;
    default:
        break;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

// The header's cell is as high as the header and as wide as the column (the window fixes
// both): measured, its text would want a bold font loaded for that alone.
QSize FormStyle::sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                                  const QWidget *widget) const
{
    if (type == CT_HeaderSection && widget)
        return {0, widget->minimumHeight()};
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

QRect FormStyle::subElementRect(SubElement element, const QStyleOption *option,
                                const QWidget *widget) const
{
    switch (element) {
    case SE_HeaderLabel:
        // Inside the edges, 2 px from the left one.
        return option->rect.adjusted(2, 1, -1, -1);
    case SE_ItemViewItemText:
        // 2 px from the line, as the header's: the base style puts it 1 px further in.
        return QProxyStyle::subElementRect(element, option, widget).adjusted(-1, 0, 0, 0);
    default:
        return QProxyStyle::subElementRect(element, option, widget);
    }
}
