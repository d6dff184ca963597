// ScriptGrid's rows, header, keys, drag and wheel.
#include "ScriptGrid.h"

#include "Messages.h"

#include <QWheelEvent>

#include <algorithm>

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

QSize ScriptGridHeader::sectionSizeFromContents(int logicalIndex) const
{
    return {sectionSize(logicalIndex), minimumHeight()};
}

ScriptGrid::ScriptGrid(QWidget *parent) : QTableWidget(parent)
{
    // Before the first column: Qt measures the header as soon as one comes.
    setHorizontalHeader(new ScriptGridHeader(Qt::Horizontal, this));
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
