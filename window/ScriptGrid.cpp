// ScriptGrid's rows, look, keys, drag and wheel.
#include "ScriptGrid.h"

#include "Messages.h"

#include <QHeaderView>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>
#include <QWheelEvent>

#include <algorithm>

namespace {

const QColor kLines(0x80, 0x80, 0x80);
const QColor kGround(0xC0, 0xC0, 0xC0);

// The list drawn as a plain grid: silver cells with gray lines, a flat header cell in the
// button colour with white and gray edges on a silver ground, the current row in the highlight
// colour (of an active window, whatever the window's state) with no focus frame. A style
// sheet can say the same, but it is parsed, matched and polished into every part of the table
// before the first paint: about a tenth of the window's start-up (bench/startup).
class GridStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_Table_GridLineColor)
            return int(kLines.rgba());
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        if (element == PE_FrameFocusRect)
            return;
        if (element == PE_PanelItemViewItem) {
            if (option->state & State_Selected)
                painter->fillRect(option->rect,
                                  option->palette.brush(QPalette::Active, QPalette::Highlight));
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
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
                for (const QPalette::ColorRole role :
                     {QPalette::Highlight, QPalette::HighlightedText})
                    active.palette.setBrush(role, item->palette.brush(QPalette::Active, role));
                QProxyStyle::drawControl(element, &active, painter, widget);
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
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override
    {
        if (type == CT_HeaderSection && widget)
            return {0, widget->minimumHeight()};
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    }

    QRect subElementRect(SubElement element, const QStyleOption *option,
                         const QWidget *widget) const override
    {
        switch (element) {
        case SE_HeaderLabel:
            // Inside the edges, 2 px from the left one.
            return option->rect.adjusted(2, 1, -1, -1);
        case SE_ItemViewItemText:
            // The base style puts a cell's text 1 px further in than the header's: 1 px less
            // puts both 2 px from the line.
            return QProxyStyle::subElementRect(element, option, widget).adjusted(-1, 0, 0, 0);
        default:
            return QProxyStyle::subElementRect(element, option, widget);
        }
    }
};

} // namespace

QVariant ScriptItem::data(int role) const
{
    QVariant set = QTableWidgetItem::data(role);
    if (set.isValid())
        return set;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return QString::fromStdString(rt::Visible(name_));
    case Qt::UserRole:
        return QByteArray::fromStdString(name_);
    default:
        return set;
    }
}

ScriptGrid::ScriptGrid(QWidget *parent) : QTableWidget(parent)
{
    // Set before the first column comes, which the header measures at once. The header gets
    // the style too: a widget's style is not its children's, and the header draws its cell.
    auto *style = new GridStyle;
    style->setParent(this);
    setStyle(style);
    horizontalHeader()->setStyle(style);
}

QModelIndex ScriptGrid::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    // A table's Home and End go along the row, its Ctrl+Home and Ctrl+End along the column.
    if (cursorAction == MoveHome || cursorAction == MoveEnd)
        modifiers |= Qt::ControlModifier;
    return QTableWidget::moveCursor(cursorAction, modifiers);
}

void ScriptGrid::mouseMoveEvent(QMouseEvent *event)
{
    const QPersistentModelIndex pressed = currentIndex();
    QTableWidget::mouseMoveEvent(event);
    if (pressed.isValid())
        selectionModel()->setCurrentIndex(pressed, QItemSelectionModel::NoUpdate);
}

void ScriptGrid::wheelEvent(QWheelEvent *event)
{
    // A touchpad sends small deltas: a row for every 120 of them, as for a wheel's notch.
    wheelDelta_ += event->angleDelta().y();
    const int notches = wheelDelta_ / QWheelEvent::DefaultDeltasPerStep;
    wheelDelta_ %= QWheelEvent::DefaultDeltasPerStep;
    if (notches != 0 && rowCount() > 0)
        setCurrentCell(std::clamp(currentRow() - notches, 0, rowCount() - 1), 0);
    event->accept();
}
