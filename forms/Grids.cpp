// TStringGrid and the widget that draws it.
#include "Grids.h"
#include "GridWidget.h"
#include "QtBridge.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include <algorithm>

namespace forms {

namespace {
// Keeps a table of strings with a current row and an anchor row, and paints and drives it in a
// scroll area. Changes of size or width mark the scroll bar layout stale; it is rebuilt when
// visible rows are next asked for, on a paint, on a resize or by a posted event. Keys, clicks and
// wheel steps go through MoveTo, which scrolls just far enough to show the row. The vertical bar's
// value mirrors topRow_ less the fixed rows, and syncing_ marks bar changes that must not be
// written back to topRow_.
constexpr int kGridLineWidth = 1;
}

// The view gets a reference to a grid whose members are not built yet, so its constructor must not
// read the grid.
TStringGrid::TStringGrid() : TControl(std::make_unique<detail::GridWidget>(*this), clWindow) {}

TStringGrid::~TStringGrid() = default;

detail::GridWidget &TStringGrid::View() const
{
    return static_cast<detail::GridWidget &>(*Widget());
}

const std::string &TStringGrid::Cells(int col, int row) const
{
    // Returning a reference needs an object that outlives the call, so absent cells share this
    // one. A reference to a stored cell lasts only until SetCells lengthens that column.
    static const std::string empty;
    if (col < 0 || row < 0 || col >= static_cast<int>(cells_.size()))
        return empty;
    const auto &column = cells_[col];
    return row < static_cast<int>(column.size()) ? column[row] : empty;
}

void TStringGrid::SetCells(int col, int row, std::string text)
{
    if (col < 0 || row < 0)
        return;
    // Storage grows on demand and apart from the counts: SetCells(2, 5, ...) on an empty table
    // makes three columns, the third with six rows, the others empty. Text outside the current
    // counts is kept and shows up once they grow.
    if (col >= static_cast<int>(cells_.size()))
        cells_.resize(col + 1);
    auto &column = cells_[col];
    if (row >= static_cast<int>(column.size()))
        column.resize(row + 1);
    column[row] = std::move(text);
    if (row < rowCount_ && col < colCount_)
        Changed(false);
}

void TStringGrid::SetColCount(int count)
{
    // As on the old platform, fewer columns than fixed ones take fixed columns away.
    colCount_ = std::max(count, 1);
    // At least one column stays unfixed: with 2 fixed columns, a count of 2 leaves 1 fixed.
    fixedCols_ = std::min(fixedCols_, colCount_ - 1);
    Changed(true);
}

void TStringGrid::SetRowCount(int count)
{
    rowCount_ = std::max(count, 1);
    // Must precede the clamps below, since std::clamp needs its lower bound no higher than its
    // upper one. With 1 fixed row and row 7 current, a count of 3 moves the current row to 2; a
    // count of 0 becomes 1 row, none fixed.
    fixedRows_ = std::min(fixedRows_, rowCount_ - 1);
    row_ = std::clamp(row_, fixedRows_, rowCount_ - 1);
    anchor_ = std::clamp(anchor_, fixedRows_, rowCount_ - 1);
    topRow_ = std::clamp(topRow_, fixedRows_, rowCount_ - 1);
    Changed(true);
}

void TStringGrid::SetFixedCols(int count)
{
    fixedCols_ = std::clamp(count, 0, colCount_ - 1);
    Changed(true);
}

void TStringGrid::SetFixedRows(int count)
{
    fixedRows_ = std::clamp(count, 0, rowCount_ - 1);
    // Raising the lower bound is enough here, as the row count and so the upper bound do not
    // change.
    row_ = std::max(row_, fixedRows_);
    anchor_ = std::max(anchor_, fixedRows_);
    topRow_ = std::max(topRow_, fixedRows_);
    Changed(true);
}

int TStringGrid::ColWidths(int col) const
{
    if (col >= 0 && col < static_cast<int>(colWidths_.size()) && colWidths_[col] >= 0)
        return colWidths_[col];
    return defaultColWidth_;
}

void TStringGrid::SetColWidths(int col, int width)
{
    if (col < 0)
        return;
    // -1 marks a column with no width of its own, which follows later changes of the default. Zero
    // could not serve, being a valid width.
    if (col >= static_cast<int>(colWidths_.size()))
        colWidths_.resize(col + 1, -1);
    colWidths_[col] = std::max(width, 0);
    Changed(true);
}

void TStringGrid::SetDefaultColWidth(int width)
{
    defaultColWidth_ = std::max(width, 0);
    Changed(true);
}

void TStringGrid::SetDefaultRowHeight(int height)
{
    defaultRowHeight_ = std::max(height, 1);
    Changed(true);
}

void TStringGrid::SetRow(int row) { MoveTo(row, false); }

int TStringGrid::SelectionTop() const { return std::min(row_, anchor_); }

int TStringGrid::SelectionBottom() const { return std::max(row_, anchor_); }

int TStringGrid::VisibleRowCount() const { return View().VisibleRows(); }

void TStringGrid::MoveTo(int row, bool keepAnchor)
{
    // Any row may be passed in, so callers step past either end without checking. With keepAnchor
    // the selection stretches from the old anchor to the new row.
    row_ = std::clamp(row, fixedRows_, rowCount_ - 1);
    if (!keepAnchor)
        anchor_ = row_;
    // At least 1, so that a view too low for a whole row still brings the current one to the top.
    // With top row 1 and 5 visible, moving to row 8 sets the top to 4 and shows rows 4 to 8.
    const int visible = std::max(1, VisibleRowCount());
    if (row_ < topRow_)
        SetTopRow(row_);
    else if (row_ >= topRow_ + visible)
        SetTopRow(row_ - visible + 1);
    Changed(false);
}

void TStringGrid::SetTopRow(int row)
{
    // The last top row that leaves no gap at the end: 20 rows with 5 visible give 15. If
    // everything fits, it is the first unfixed row.
    const int last = std::max(fixedRows_, rowCount_ - VisibleRowCount());
    topRow_ = std::clamp(row, fixedRows_, last);
    View().ScrollToTopRow(topRow_);
}

void TStringGrid::Changed(bool layout)
{
    if (layout)
        View().InvalidateLayout();
    View().viewport()->update();
}

QString DisplayText(const TStringGrid &grid, int col, int row)
{
    const std::string &bytes = grid.Cells(col, row);
    // The bytes are taken to be in the locale's encoding and decoded at each paint; the stored
    // text stays as it was set.
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

namespace detail {

GridWidget::GridWidget(TStringGrid &grid) : grid_(grid)
{
    setFocusPolicy(Qt::StrongFocus);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    verticalScrollBar()->setSingleStep(1);
    viewport()->setAutoFillBackground(false);
    // The wheel moves the current row (wheelEvent); it never scrolls by itself.
    verticalScrollBar()->setFocusPolicy(Qt::NoFocus);
    horizontalScrollBar()->setFocusPolicy(Qt::NoFocus);
}

int GridWidget::Pitch() const { return grid_.DefaultRowHeight() + kGridLineWidth; }

int GridWidget::FixedHeight() const { return grid_.FixedRows() * Pitch(); }

int GridWidget::ColumnsWidth() const
{
    int width = 0;
    for (int col = 0; col < grid_.ColCount(); ++col)
        width += grid_.ColWidths(col) + kGridLineWidth;
    return width;
}

void GridWidget::InvalidateLayout()
{
    layoutValid_ = false;
    // One queued event serves any number of changes. If a query lays out the grid first, the event
    // finds nothing left to do.
    if (!layoutPosted_) {
        layoutPosted_ = true;
        QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
    }
}

int GridWidget::VisibleRows()
{
    EnsureLayout();
    return visibleRows_;
}

void GridWidget::EnsureLayout()
{
    if (!layoutValid_)
        Relayout();
}

bool GridWidget::event(QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest) {
        layoutPosted_ = false;
        EnsureLayout();
    }
    return QAbstractScrollArea::event(event);
}

void GridWidget::Relayout()
{
    // Set before the work, because SetTopRow at the end asks for the visible rows and would
    // otherwise start another layout from within this one.
    layoutValid_ = true;
    // Decided here, not by the scroll area, so that the answer is known while hidden. The
    // room a bar takes is the scroll area's own rule (QAbstractScrollArea::layoutChildren).
    QStyleOption option;
    option.initFrom(this);
    const bool frameOnlyAroundContents
        = style()->styleHint(QStyle::SH_ScrollView_FrameOnlyAroundContents, &option, this);
    const int spacing = frameOnlyAroundContents
        ? style()->pixelMetric(QStyle::PM_ScrollView_ScrollBarSpacing, &option, this)
        : -style()->pixelMetric(QStyle::PM_ScrollView_ScrollBarOverlap, &option, this);
    const int vBar = verticalScrollBar()->sizeHint().width() + spacing;
    const int hBar = horizontalScrollBar()->sizeHint().height() + spacing;
    const int frame = frameWidth();
    // Measured from the whole widget, not the viewport, so a bar that appears and shrinks the
    // viewport does not change the result.
    const QRect area = rect().adjusted(frame, frame, -frame, -frame);
    const int dataRows = grid_.RowCount() - grid_.FixedRows();
    const auto rowsFit
        = [this](int height) { return std::max(0, (height - FixedHeight()) / Pitch()); };
    const int columnsWidth = ColumnsWidth();
    // Each bar takes room that may call for the other. With no fixed rows, 10 rows of pitch 20
    // just fit a height of 200; a horizontal bar of 16 leaves 184, room for 9, so the vertical bar
    // is needed after all.
    bool needV = dataRows > rowsFit(area.height());
    const bool needH = columnsWidth > area.width() - (needV ? vBar : 0);
    if (needH && !needV)
        needV = dataRows > rowsFit(area.height() - hBar);
    const int viewWidth = area.width() - (needV ? vBar : 0);
    visibleRows_ = rowsFit(area.height() - (needH ? hBar : 0));

    // A smaller range can push the bar's value down and call scrollContentsBy, which would then
    // overwrite topRow_ before the check below reads it.
    syncing_ = true;
    setVerticalScrollBarPolicy(needV ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(needH ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setRange(0, std::max(0, dataRows - visibleRows_));
    verticalScrollBar()->setPageStep(std::max(1, visibleRows_));
    horizontalScrollBar()->setRange(0, std::max(0, columnsWidth - viewWidth));
    horizontalScrollBar()->setPageStep(std::max(1, viewWidth));
    horizontalScrollBar()->setSingleStep(std::max(1, grid_.DefaultColWidth() / 4));
    syncing_ = false;
    // Happens when rows went away or the view grew. With 20 rows, 1 fixed and 5 visible the
    // maximum is 14, so a top row of 18 is pulled back to 15.
    if (grid_.topRow_ - grid_.fixedRows_ > verticalScrollBar()->maximum())
        grid_.SetTopRow(grid_.topRow_);
    else
        verticalScrollBar()->setValue(grid_.topRow_ - grid_.fixedRows_);
}

void GridWidget::ScrollToTopRow(int topRow)
{
    syncing_ = true;
    verticalScrollBar()->setValue(topRow - grid_.FixedRows());
    syncing_ = false;
    viewport()->update();
}

void GridWidget::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    Relayout();
}

void GridWidget::scrollContentsBy(int, int)
{
    // When the user moves the bar, the view follows but the current row stays, even out of sight.
    // The whole viewport is repainted instead of shifted, since fixed rows must not move.
    if (!syncing_)
        grid_.topRow_ = grid_.FixedRows() + verticalScrollBar()->value();
    viewport()->update();
}

int GridWidget::RowAt(int y) const
{
    // With pitch 20, 1 fixed row and top row 5, y = 10 is row 0 and y = 45 is row 6. A grid line
    // counts as part of the row above it.
    int row;
    if (y < FixedHeight())
        row = y / Pitch();
    else
        row = grid_.TopRow() + (y - FixedHeight()) / Pitch();
    return row < grid_.RowCount() ? row : -1;
}

void GridWidget::paintEvent(QPaintEvent *)
{
    EnsureLayout();
    QPainter painter(viewport());
    const QRect view = viewport()->rect();
    const QColor cellColor = ToQColor(grid_.Color());
    const QColor fixedColor = ToQColor(clBtnFace);
    // Lines in the grid's colour would vanish on silver, so there they are gray.
    const QColor lineColor = ToQColor(cellColor == ToQColor(clSilver) ? clGray : clSilver);
    const QColor textColor = ToQColor(grid_.Font().Color());
    const QColor highlight = palette().color(QPalette::Highlight);
    const QColor highlightText = palette().color(QPalette::HighlightedText);
    const int rowHeight = grid_.DefaultRowHeight();
    // Applies to all columns, so fixed columns scroll sideways with the rest, unlike fixed rows.
    const int left = -horizontalScrollBar()->value();
    const int selTop = grid_.SelectionTop();
    const int selBottom = grid_.SelectionBottom();

    painter.fillRect(view, cellColor);
    painter.setFont(font());

    const auto paintRow = [&](int row, int y) {
        int x = left;
        for (int col = 0; col < grid_.ColCount() && x < view.width(); ++col) {
            const int width = grid_.ColWidths(col);
            const QRect cell(x, y, width, rowHeight);
            // Advanced before the skip below, or the columns after a hidden one would be drawn in
            // the wrong place.
            x += width + kGridLineWidth;
            if (cell.right() < 0)
                continue;
            const bool fixed = row < grid_.FixedRows() || col < grid_.FixedCols();
            // The selection is a range of rows but is shown in the current column only.
            const bool selected = !fixed && col == grid_.Col() && row >= selTop && row <= selBottom;
            painter.fillRect(cell, fixed ? fixedColor : selected ? highlight : cellColor);
            if (fixed) {
                painter.setPen(QColor(Qt::white));
                painter.drawLine(cell.topLeft(), cell.topRight());
                painter.drawLine(cell.topLeft(), cell.bottomLeft());
            }
            painter.setPen(selected ? highlightText : textColor);
            painter.drawText(cell.adjusted(2, 0, -2, 0),
                             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                             DisplayText(grid_, col, row));
            // QRect::right() is the last pixel inside: a cell at 0 of width 64 ends at 63, its
            // line is at 64 and the next cell starts at 65. The extra height fills the corner
            // where the lines meet.
            painter.fillRect(cell.right() + 1, cell.top(), kGridLineWidth,
                             rowHeight + kGridLineWidth, lineColor);
            painter.fillRect(cell.left(), cell.bottom() + 1, width, kGridLineWidth, lineColor);
            if (!fixed && row == grid_.Row() && col == grid_.Col() && hasFocus()) {
                QStyleOptionFocusRect option;
                option.initFrom(this);
                option.rect = cell.adjusted(1, 1, -1, -1);
                option.backgroundColor = selected ? highlight : cellColor;
                style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
            }
        }
    };

    // Runs on from the fixed rows into the scrolled ones. A row cut off at the bottom is painted
    // too, though VisibleRows does not count it.
    int y = 0;
    for (int row = 0; row < grid_.FixedRows(); ++row, y += Pitch())
        paintRow(row, y);
    for (int row = grid_.TopRow(); row < grid_.RowCount() && y < view.height(); ++row, y += Pitch())
        paintRow(row, y);
}

void GridWidget::keyPressEvent(QKeyEvent *event)
{
    const int page = std::max(1, VisibleRows());
    const int first = grid_.FixedRows();
    const int last = grid_.RowCount() - 1;
    switch (event->key()) {
    case Qt::Key_Up:
        grid_.MoveTo(grid_.Row() - 1, false);
        break;
    case Qt::Key_Down:
        grid_.MoveTo(grid_.Row() + 1, false);
        break;
    case Qt::Key_PageUp:
        // Scrolling first keeps the current row at the same height in the view: with 5 visible,
        // top 1 and row 3 become 6 and 8. MoveTo alone would scroll only until the row is in
        // sight.
        grid_.SetTopRow(grid_.TopRow() - page);
        grid_.MoveTo(grid_.Row() - page, false);
        break;
    case Qt::Key_PageDown:
        grid_.SetTopRow(grid_.TopRow() + page);
        grid_.MoveTo(grid_.Row() + page, false);
        break;
    case Qt::Key_Home:
        grid_.MoveTo(first, false);
        break;
    case Qt::Key_End:
        grid_.MoveTo(last, false);
        break;
    default:
        // Enter, Escape and the rest belong to the form (Enter presses its default button).
        event->ignore();
        return;
    }
    event->accept();
}

void GridWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int row = RowAt(event->position().toPoint().y());
    // Covers fixed rows and also the -1 that RowAt gives below the last row.
    if (row < grid_.FixedRows())
        return;
    grid_.MoveTo(row, false);
    dragging_ = true;
}

// Qt sends this in place of the second press, so without it a quick second click would not move
// the row.
void GridWidget::mouseDoubleClickEvent(QMouseEvent *event) { mousePressEvent(event); }

void GridWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (!dragging_)
        return;
    // A drag sets the far end of the range; the current row stays where the press put it.
    const int y = event->position().toPoint().y();
    const int visible = std::max(1, VisibleRows());
    int row;
    // Outside the rows the range grows by one row per mouse event: with rows 5 to 8 in view, a
    // pointer below them selects to row 9 and the top becomes 6.
    if (y < FixedHeight())
        row = grid_.TopRow() - 1;
    else if (y >= FixedHeight() + visible * Pitch())
        row = grid_.TopRow() + visible;
    else
        row = RowAt(y);
    if (row < 0)
        row = grid_.RowCount() - 1;
    row = std::clamp(row, grid_.FixedRows(), grid_.RowCount() - 1);
    // Set directly, because MoveTo would move the current row instead.
    grid_.anchor_ = row;
    if (row < grid_.TopRow())
        grid_.SetTopRow(row);
    else if (row >= grid_.TopRow() + visible)
        grid_.SetTopRow(row - visible + 1);
    viewport()->update();
}

void GridWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        dragging_ = false;
}

void GridWidget::wheelEvent(QWheelEvent *event)
{
    // A usual wheel notch is 120, while finer devices send less, so the remainder is carried over:
    // three events of 50 make one step up and leave 30.
    wheelDelta_ += event->angleDelta().y();
    while (wheelDelta_ >= 120) {
        wheelDelta_ -= 120;
        grid_.MoveTo(grid_.Row() - 1, false);
    }
    while (wheelDelta_ <= -120) {
        wheelDelta_ += 120;
        grid_.MoveTo(grid_.Row() + 1, false);
    }
    event->accept();
}

void GridWidget::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    // paintEvent draws the focus frame only while the widget has focus, so gaining or losing it
    // needs a repaint.
    viewport()->update();
}

void GridWidget::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

} // namespace detail
} // namespace forms
