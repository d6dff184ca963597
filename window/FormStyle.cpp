// FormStyle: the list's grid, its header and its current row, and the focus marks. A style
// sheet can say much of the same, but it is parsed, matched and polished into every part of
// the table before the first paint, which costs the window's start-up (bench/startup).
#include "FormStyle.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QStyleOption>

namespace {

const QColor kLines(0x80, 0x80, 0x80);
const QColor kGround(0xC0, 0xC0, 0xC0);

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
        // In the current row's own text colour, which every theme keeps legible on its
        // highlight; a style's frame in a shade of the highlight would hardly show on it.
        painter->save();
        painter->setPen(option->palette.color(QPalette::Active, QPalette::HighlightedText));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(option->rect.adjusted(1, 1, -2, -2));
        painter->restore();
        return;
    }
    if (element == PE_PanelItemViewItem) {
        if (option->state & State_Selected)
            painter->fillRect(option->rect,
                              option->palette.brush(QPalette::Active, QPalette::Highlight));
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
            for (const QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
                active.palette.setBrush(role, item->palette.brush(QPalette::Active, role));
            QProxyStyle::drawControl(element, &active, painter, widget);
            return;
        }
        break;
    case CE_PushButton:
        // Fusion marks the focused button only where the focus came by the keyboard: a button
        // that got it from a click, or at start, would look like one without it.
        if (const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
            button && (button->state & State_HasFocus)) {
            QStyleOptionButton focused(*button);
            focused.state |= State_KeyboardFocusChange;
            QProxyStyle::drawControl(element, &focused, painter, widget);
            return;
        }
        break;
    default:
        break;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

// The header's cell is as high as the header is made and as wide as the column (the window
// fixes both), whatever its text. Measured, the text would want a bold font loaded for that
// alone: a good part of the window's start-up.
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
        // The base style puts a cell's text 1 px further in than the header's: 1 px less puts
        // both 2 px from the line.
        return QProxyStyle::subElementRect(element, option, widget).adjusted(-1, 0, 0, 0);
    default:
        return QProxyStyle::subElementRect(element, option, widget);
    }
}
