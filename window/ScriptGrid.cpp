// ScriptGrid's selection, keys, drag and wheel.
#include "ScriptGrid.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

namespace {

// A selection that is the current row and nothing else. A request to select makes a row
// current (the current row itself where the request holds it, such as Ctrl+A); a request to
// clear or to deselect is refused, since the button converts the current row all the same.
class CurrentRowSelection : public QItemSelectionModel {
public:
    using QItemSelectionModel::QItemSelectionModel;

    void setCurrentIndex(const QModelIndex &index, SelectionFlags command) override
    {
        if (index.isValid())
            MakeCurrent(index);
        else
            QItemSelectionModel::setCurrentIndex(index, command);
    }

    void select(const QModelIndex &index, SelectionFlags command) override
    {
        select(QItemSelection(index, index), command);
    }

    void select(const QItemSelection &selection, SelectionFlags command) override
    {
        if (!(command & (Select | Toggle)) || selection.isEmpty())
            return;
        const QModelIndex current = currentIndex();
        if (current.isValid() && selection.contains(current))
            MakeCurrent(current);
        else
            MakeCurrent(selection.first().topLeft());
    }

private:
    // Non-virtual calls: the overrides above would come back here.
    void MakeCurrent(const QModelIndex &index)
    {
        if (!index.isValid())
            return;
        QItemSelectionModel::setCurrentIndex(index, NoUpdate);
        QItemSelectionModel::select(QItemSelection(index, index), ClearAndSelect | Rows);
    }
};

} // namespace

ScriptGrid::ScriptGrid(QWidget *parent) : QTableView(parent)
{
    // A list to pick a name from: nothing is edited, Tab leaves it, a long name is cut in the
    // middle on one line, and the header is a fixed title over rows of a fixed height.
    setEditTriggers(NoEditTriggers);
    setTabKeyNavigation(false);
    setSelectionMode(SingleSelection);
    setSelectionBehavior(SelectRows);
    setTextElideMode(Qt::ElideMiddle);
    setVerticalScrollMode(ScrollPerItem);
    setWordWrap(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setMinimumSectionSize(1);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(1);
    // The strip below the whole rows, outside the cells' viewport, in the cells' ground.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
}

void ScriptGrid::setModel(QAbstractItemModel *model)
{
    QTableView::setModel(model);
    QItemSelectionModel *made = selectionModel();
    setSelectionModel(new CurrentRowSelection(model, this));
    delete made;
}

QModelIndex ScriptGrid::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    if (cursorAction == MoveHome || cursorAction == MoveEnd)
        modifiers |= Qt::ControlModifier;
    return QTableView::moveCursor(cursorAction, modifiers);
}

void ScriptGrid::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() != Qt::NoButton)
        return event->accept();
    QTableView::mouseMoveEvent(event);
}

void ScriptGrid::mouseReleaseEvent(QMouseEvent *event)
{
    // A press on the current row leaves the selection to the release, which would take the
    // row the button is let go over.
    const QPersistentModelIndex pressed = currentIndex();
    QTableView::mouseReleaseEvent(event);
    if (pressed.isValid() && currentIndex() != pressed)
        setCurrentIndex(pressed);
}

void ScriptGrid::scrollContentsBy(int dx, int dy)
{
    QTableView::scrollContentsBy(dx, dy);
    AlignTopRow();
}

void ScriptGrid::updateGeometries()
{
    // A change of the margins resizes the cells' viewport, which comes back here.
    if (arranging_)
        return;
    arranging_ = true;
    QTableView::updateGeometries();
    // The cells' viewport as high as the whole rows that fit.
    QMargins margins = viewportMargins();
    const int pitch = verticalHeader()->defaultSectionSize();
    if (pitch > 0) {
        margins.setBottom((viewport()->height() + margins.bottom()) % pitch);
        setViewportMargins(margins);
    }
    AlignTopRow();
    arranging_ = false;
}

void ScriptGrid::AlignTopRow()
{
    // Scrolled to its end by row, a table puts its last row at the bottom edge and cuts the top
    // one.
    if (verticalScrollMode() != ScrollPerItem)
        return;
    QHeaderView *rows = verticalHeader();
    const int top = rows->sectionPosition(rows->logicalIndex(verticalScrollBar()->value()));
    if (top >= 0 && rows->offset() != top) {
        rows->setOffset(top);
        viewport()->update();
    }
}

void ScriptGrid::wheelEvent(QWheelEvent *event)
{
    // A touchpad sends small deltas: a row for every 120 of them, as for a wheel's notch.
    wheelDelta_ += event->angleDelta().y();
    const int notches = wheelDelta_ / QWheelEvent::DefaultDeltasPerStep;
    wheelDelta_ %= QWheelEvent::DefaultDeltasPerStep;
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    if (notches != 0 && rows > 0)
        setCurrentIndex(model()->index(std::clamp(currentIndex().row() - notches, 0, rows - 1), 0,
                                       rootIndex()));
    event->accept();
}
